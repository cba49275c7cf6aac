// The settings store: the program's settings as the native side answers
// them, read once and shared by Settings and the cloud account's locks.
// What they hold applies to the page each time they are read; a write, an
// imported workspace or a new interface scale marks them changed.
import { getSettings, writeSetting } from "../bridge/commands/operations";
import { takeSettings } from "./appearance";
import { createResource, type LoadedView } from "./resource";
import { useZoom } from "./zoom";

export const settingsStore = createResource<"all", unknown>(async () => {
  const settings = await getSettings();
  takeSettings(settings);
  return settings;
});

export const useSettings = (): LoadedView<unknown> => settingsStore.use("all");

export const invalidateSettings = (): void => settingsStore.invalidate("all");

/** Writes one setting and reads the settings again. */
export async function saveSetting(group: string, key: string, value: string | null): Promise<void> {
  await writeSetting(group, key, value);
  invalidateSettings();
}

// The zoom keys change the stored scale: the field follows.
useZoom.subscribe((now, before) => {
  if (now.percent !== before.percent) invalidateSettings();
});
