// The accounts store: the cloud account and its status, and the provider
// connections and accounts, each read once and shared by the screens that
// show them (the cloud screen and Sharing read the same account; Providers
// and a repository's pull requests the same connections). A sign-in,
// sign-out, profile change, connection or disconnection marks what it
// changed.
import { create } from "zustand";
import { cloud, providers, type Json } from "../bridge/commands/accounts";
import { createResource, type LoadedView } from "./resource";
import { policiesChanged } from "./policies";
import { invalidateSettings } from "./settings";

export const cloudAccountStore = createResource<"all", Json | null>(() => cloud.account());
export const cloudStatusStore = createResource<"all", Json>(() => cloud.status());
export const providerConnectionsStore = createResource<"all", Json[]>(() => providers.connections());
export const providerAccountsStore = createResource<"all", Json[]>(() => providers.accounts());

export const useCloudAccount = (): LoadedView<Json | null> => cloudAccountStore.use("all");
export const useCloudStatus = (): LoadedView<Json> => cloudStatusStore.use("all");
export const useProviderConnections = (): LoadedView<Json[]> => providerConnectionsStore.use("all");
export const useProviderAccounts = (): LoadedView<Json[]> => providerAccountsStore.use("all");

// The name this computer goes by in the account: the shell makes it from the
// host name, which does not change while the program runs.
const deviceNameStore = createResource<"this", string>(() => cloud.deviceName());
export const useDeviceName = (): LoadedView<string> => deviceNameStore.use("this");

/** The device name a sign-in sends: the one shown, or asked for now. */
export function deviceName(): Promise<string> {
  const shown = deviceNameStore.peek("this");
  return shown !== null ? Promise.resolve(shown) : cloud.deviceName();
}

/** Whether the account answer says no one is signed in (read, no error, no account). */
export function isSignedOut(account: LoadedView<Json | null>): boolean {
  return !account.busy && account.error === null && account.data === null;
}

// A sign-in asked for from elsewhere (the title bar, an empty Sharing): the
// cloud screen's sign-in starts it when it is drawn.
export const useCloudSignInRequest = create<{ requested: boolean }>()(() => ({ requested: false }));
export function requestCloudSignIn(): void {
  useCloudSignInRequest.setState({ requested: true });
}
/** Takes the waiting request, if any: it starts one sign-in only. */
export function takeCloudSignInRequest(): boolean {
  const { requested } = useCloudSignInRequest.getState();
  if (requested) useCloudSignInRequest.setState({ requested: false });
  return requested;
}

/** The account changed (signed in or out, or asked to be read again): so may its status, the policy and its locks. */
export function cloudAccountChanged(): void {
  cloudAccountStore.invalidate("all");
  cloudStatusStore.invalidate("all");
  invalidateSettings();
  policiesChanged();
}

export async function updateCloudProfile(displayName: string): Promise<Json> {
  const answer = await cloud.profileUpdate({ displayName });
  cloudAccountChanged();
  return answer;
}

export async function cloudSignOut(): Promise<Json> {
  const answer = await cloud.signOut();
  cloudAccountChanged();
  return answer;
}

/** A provider connected, disconnected or asked to be read again. */
export function providersChanged(): void {
  providerConnectionsStore.invalidate("all");
  providerAccountsStore.invalidate("all");
}

export async function disconnectProvider(accountId: string): Promise<unknown> {
  const answer = await providers.disconnect({ accountId });
  providersChanged();
  return answer;
}
