// What the workspace flows ask of the tray.
import type { TrayProvider } from './hooks';
import type { TrayPlayback } from '../model/trayPlayback';
import type { TrayStore } from '../model/trayStore';

export interface TrayRouting {
  // Forgets every tray route to a plug-in instance.
  clear(): void;
}

export const noTrayRouting: TrayRouting = { clear() {} };

export function createTrayProvider(
  store: TrayStore,
  playback: Pick<TrayPlayback, 'fullStop'>,
  routing: TrayRouting = noTrayRouting,
): TrayProvider {
  return {
    samples: () => [...store.list()],
    page: () => store.page(),
    replace: (samples, page) => store.replace(samples, page),
    clearRouting: () => routing.clear(),
    fullStop: () => playback.fullStop(),
  };
}
