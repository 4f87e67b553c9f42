// Tray entries whose slot announces a fresh morph result for a moment.
import { Store } from '../state/store';

export const morphingSlots = new Store<{ ids: readonly number[] }>({ ids: [] });

export function markMorphing(trayId: number, ms: number): void {
  morphingSlots.set((s) => ({ ids: [...s.ids.filter((id) => id !== trayId), trayId] }));
  setTimeout(() => morphingSlots.set((s) => ({ ids: s.ids.filter((id) => id !== trayId) })), ms);
}
