// Every screen area registers itself here, once, at start-up. A new area
// adds its `register.ts` and one import line below.
import "./catalogue/register";
import "./workspace/register";
import "./history/register";
import "./about/register";
import "./notifications/register";
import "./operations/register";
import "./safety/register";
import "./settings/register";
import "./accounts/register";
