// The stage's stroke history. Entries stay after the undo floor so a
// rebuilt chain can replay them; only the last 48 can be undone, and only as
// many as the engine keeps (its history has a byte budget).
import type { SpectralEdit } from './strokeGeometry';

export const UNDO_LIMIT = 48;

export interface HistoryEntry { tool: string; edits: SpectralEdit[] }
export interface SpectralHistory { entries: HistoryEntry[]; cursor: number; undoFloor: number }

export const emptyHistory = (): SpectralHistory => ({ entries: [], cursor: 0, undoFloor: 0 });
export const canUndo = (h: SpectralHistory) => h.cursor > h.undoFloor;
export const canRedo = (h: SpectralHistory) => h.cursor < h.entries.length;

export function pushEntry(h: SpectralHistory, entry: HistoryEntry): SpectralHistory {
  const entries = [...h.entries.slice(0, h.cursor), entry];
  const cursor = entries.length;
  return { entries, cursor, undoFloor: Math.max(h.undoFloor, cursor - UNDO_LIMIT) };
}

// The engine can undo `undoSteps` of the applied entries: the ones before them stay applied.
export function keptByEngine(h: SpectralHistory, undoSteps: number): SpectralHistory {
  const floor = Math.max(h.undoFloor, h.cursor - Math.max(0, Math.floor(undoSteps)));
  return floor === h.undoFloor ? h : { ...h, undoFloor: Math.min(floor, h.cursor) };
}

export const moveCursor = (h: SpectralHistory, by: 1 | -1): SpectralHistory => ({ ...h, cursor: h.cursor + by });

// What a rebuilt session has to be sent again.
export const appliedEntries = (h: SpectralHistory) => h.entries.slice(0, h.cursor);
