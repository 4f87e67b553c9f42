// AI-processed regions of a sample and how bars and points inside them are tinted.
export type AiRegionType = 'remodel' | 'transmuta';

export interface AiRegion {
  startRatio: number;
  endRatio: number;
  type: AiRegionType;
}

export const AI_REGION_COLOURS: Record<AiRegionType, string> = {
  remodel: '#ff5fd2',
  transmuta: '#ffb02e',
};

const EDGE = 0.025;

export interface RegionTint {
  type: AiRegionType | null;
  opacity: number;
}

// The tint at a ratio 0..1 of the sample; the first region that holds it wins.
export function regionTintAt(ratio: number, regions: readonly AiRegion[] | undefined): RegionTint {
  for (const region of regions ?? []) {
    const start = Math.min(region.startRatio, region.endRatio);
    const end = Math.max(region.startRatio, region.endRatio);
    if (ratio < start || ratio > end) continue;
    const ramp = Math.min(ratio - start, end - ratio) / EDGE;
    const e = Math.min(1, Math.max(0, ramp));
    return { type: region.type, opacity: 0.35 + 0.65 * e };
  }
  return { type: null, opacity: 1 };
}

export function barRatio(index: number, count: number): number {
  return count > 1 ? index / (count - 1) : 0;
}
