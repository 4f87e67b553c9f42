// Destructive edits of the card: how the resampled (AI) regions follow an
// edit, and the undo and redo lists of region states.
import type { TraySample } from '../../model/traySample';

export type AiRegion = NonNullable<TraySample['aiRegions']>[number];
export type EditKind = 'reverse' | 'endFade' | 'crop';
export interface EditStep { kind: EditKind; before: AiRegion[]; after: AiRegion[] }

export const EDIT_HISTORY_LIMIT = 48;

export function reverseRegions(regions: readonly AiRegion[]): AiRegion[] {
  return regions.map((r) => ({ ...r, startRatio: 1 - r.endRatio, endRatio: 1 - r.startRatio }));
}

// Keeps the part of each region inside the crop, rescaled to it.
export function cropRegions(regions: readonly AiRegion[], start: number, end: number): AiRegion[] {
  const width = end - start;
  if (!(width > 0)) return [];
  const kept: AiRegion[] = [];
  for (const r of regions) {
    const s = Math.max(r.startRatio, start);
    const e = Math.min(r.endRatio, end);
    if (e <= s) continue;
    kept.push({ ...r, startRatio: (s - start) / width, endRatio: (e - start) / width });
  }
  return kept;
}

export function regionsAfter(kind: EditKind, regions: readonly AiRegion[], crop?: { startRatio: number; endRatio: number }): AiRegion[] {
  if (kind === 'reverse') return reverseRegions(regions);
  if (kind === 'crop' && crop) return cropRegions(regions, crop.startRatio, crop.endRatio);
  return regions.map((r) => ({ ...r }));
}

const keepLast = <T,>(list: T[]): T[] => list.slice(Math.max(0, list.length - EDIT_HISTORY_LIMIT));

export class EditHistory {
  private undoList: EditStep[] = [];
  private redoList: EditStep[] = [];

  get canUndo(): boolean { return this.undoList.length > 0; }
  get canRedo(): boolean { return this.redoList.length > 0; }
  get undoCount(): number { return this.undoList.length; }

  record(step: EditStep): void {
    this.undoList = keepLast([...this.undoList, step]);
    this.redoList = [];
  }

  // The regions to show after an undo; the step moves to the redo list.
  undo(): AiRegion[] | null {
    const step = this.undoList.pop();
    if (!step) return null;
    this.redoList = keepLast([...this.redoList, step]);
    return step.before;
  }

  redo(): AiRegion[] | null {
    const step = this.redoList.pop();
    if (!step) return null;
    this.undoList = keepLast([...this.undoList, step]);
    return step.after;
  }

  clear(): void {
    this.undoList = [];
    this.redoList = [];
  }
}
