import type { CommandChannel } from '../native/commandChannel';
import { announceExternalPlayback } from '../state/pageEvents';

export const RELOAD_DELAY_MS = 60;

export const RELOAD_CONFIRMATION = {
  title: 'Reload TESSARINE?',
  message:
    'This resets the current desktop UI and native audio engine. Saved workspaces are not deleted, but unsaved session changes may be lost.',
  confirmLabel: 'RELOAD',
};

export interface ReloadDeps {
  channel: CommandChannel;
  setStatus: (status: string) => void;
  announcePlayback?: () => void;
  reload: () => void;
  setTimeout: (callback: () => void, ms: number) => unknown;
}

// Silences and ends the engine, then reloads the page; the new page starts
// the engine again before its first native step.
export async function reloadApp(deps: ReloadDeps): Promise<void> {
  deps.setStatus('RELOADING TESSARINE…');
  (deps.announcePlayback ?? announceExternalPlayback)();
  await deps.channel('engine_stop').catch(() => {});
  await deps.channel('shutdown_audio_engine').catch(() => {});
  deps.setTimeout(deps.reload, RELOAD_DELAY_MS);
}
