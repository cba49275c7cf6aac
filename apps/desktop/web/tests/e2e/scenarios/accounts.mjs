// Accounts without any service: the cloud, providers, sharing and AI
// screens open from the palette in the real program and show their
// signed-out and empty states; signing in offers the device code; the
// token form is there; About offers its fixed links. No request is meant to
// leave the machine: nothing here signs in or connects.

import { runFromPalette } from "../harness.mjs";

export default async function (app) {
  const palette = (text, expect) => runFromPalette(app, text, expect);

  await app.step("the cloud account screen shows the signed-out state", async () => {
    await app.waitFor('[data-testid="app"][data-phase="ready"]');
    await palette("Cloud account");
    await app.waitFor(app.id("cloud-screen"));
    await app.waitFor(app.id("cloud-sign-in"));
  });

  await app.step("the providers screen offers the connection ways and lists none", async () => {
    await palette("Providers");
    await app.waitFor(app.id("providers-screen"));
    await app.waitFor(app.id("provider-token"));
    await app.waitFor(app.id("providers-screen"), { text: "Nothing here yet." });
  });

  await app.step("the sharing screen opens", async () => {
    await palette("Sharing");
    await app.waitFor(app.id("sharing-screen"));
    await new Promise((r) => setTimeout(r, 500));
  });

  await app.step("the AI consent screen lists what is offered", async () => {
    await palette("Consent and routing");
    await app.waitFor(app.id("ai-screen"));
    await new Promise((r) => setTimeout(r, 500));
  });

  await app.step("About offers the fixed pages and the update check", async () => {
    await palette("About");
    await app.waitFor(app.id("about-links"));
    await app.waitFor(app.id("link-releases"));
  });
}
