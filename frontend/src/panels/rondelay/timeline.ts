// The forge timeline: positions in units. Normally 0..1000 units are two
// bars; in RATTLEX mode units are milliseconds of a 400 ms timeline drawn
// with a square-root warp so the first milliseconds get room.
import { OVERTONE_BOX, type RondelayPanelState } from './forgeState';

export const NORMAL_END = 1000;
export const RATTLEX_END = 400;

export const timelineEnd = (snareMode: boolean) => (snareMode ? RATTLEX_END : NORMAL_END);
export const joinGap = (snareMode: boolean) => (snareMode ? 10 : 60);
export const twoBarMs = (bpm: number) => (60000 / bpm) * 8;

export function unitsToMs(units: number, snareMode: boolean, bpm: number): number {
  return snareMode ? units : (units / NORMAL_END) * twoBarMs(bpm);
}

// Where a position is drawn, as a share of the width.
export function positionToFraction(units: number, snareMode: boolean): number {
  if (!snareMode) return units / NORMAL_END;
  return Math.sqrt(Math.max(0, units) / RATTLEX_END);
}

export function fractionToPosition(fraction: number, snareMode: boolean): number {
  const f = Math.min(1, Math.max(0, fraction));
  return snareMode ? f * f * RATTLEX_END : f * NORMAL_END;
}

export interface RulerMark {
  fraction: number;
  label: string | null;
}

export function rulerMarks(rulerMode: 'beats' | 'ms', snareMode: boolean, bpm: number): RulerMark[] {
  if (snareMode) {
    return Array.from({ length: 17 }, (_, i) => ({
      fraction: positionToFraction(i * 25, true),
      label: i % 2 === 0 || i === 16 ? `${i * 25}` : null,
    }));
  }
  if (rulerMode === 'ms') {
    const bars = twoBarMs(bpm);
    return Array.from({ length: 9 }, (_, i) => ({ fraction: i / 8, label: `${Math.round((bars * i) / 8)}` }));
  }
  return Array.from({ length: 17 }, (_, i) => {
    if (i % 2 !== 0) return { fraction: i / 16, label: null };
    const beat = i / 2;
    return { fraction: i / 16, label: `${Math.floor(beat / 4) + 1}.${(beat % 4) + 1}` };
  });
}

type Positions = Pick<RondelayPanelState, 'transientEnd' | 'bodyEnd' | 'overtoneOffset' | 'overtoneTrimStart' | 'overtoneTrimEnd'>;

// Switching timelines keeps every join and the overtone box where it was
// relative to the timeline, instead of reading units of one range as the
// other's (a 1000-unit body end would sit past a 400 ms timeline).
export function rescalePositions(p: Positions, toSnareMode: boolean): Positions {
  const from = timelineEnd(!toSnareMode);
  const to = timelineEnd(toSnareMode);
  const scale = (v: number) => Math.round((v * to) / from);
  let trimStart = Math.min(Math.max(0, scale(p.overtoneTrimStart)), OVERTONE_BOX - 60);
  let trimEnd = Math.min(OVERTONE_BOX, Math.max(trimStart + 60, scale(p.overtoneTrimEnd)));
  if (trimEnd - trimStart < 60) trimStart = trimEnd - 60;
  return {
    transientEnd: Math.min(to, Math.max(0, scale(p.transientEnd))),
    bodyEnd: Math.min(to, Math.max(0, scale(p.bodyEnd))),
    overtoneOffset: scale(p.overtoneOffset),
    overtoneTrimStart: trimStart,
    overtoneTrimEnd: trimEnd,
  };
}

export const scaleRemembered = (units: number | null, toSnareMode: boolean): number | null =>
  units === null ? null : Math.round((units * timelineEnd(toSnareMode)) / timelineEnd(!toSnareMode));

export interface RegionSpan {
  region: 'transient' | 'body' | 'tail';
  from: number;
  to: number;
}

// Where each switched-on region sits on the timeline: the transient runs to
// the timeline end when it is alone, the body to the end without a tail.
export function regionSpans(s: Pick<RondelayPanelState, 'snareMode' | 'bodyEnabled' | 'tailEnabled' | 'transientEnd' | 'bodyEnd'>): RegionSpan[] {
  const end = timelineEnd(s.snareMode);
  const spans: RegionSpan[] = [{ region: 'transient', from: 0, to: s.bodyEnabled || s.tailEnabled ? s.transientEnd : end }];
  if (s.bodyEnabled) spans.push({ region: 'body', from: s.transientEnd, to: s.tailEnabled ? s.bodyEnd : end });
  if (s.tailEnabled) spans.push({ region: 'tail', from: s.bodyEnd, to: end });
  return spans;
}

// A region's span as the lanes use it, also while the region is off.
export function laneSpan(s: Pick<RondelayPanelState, 'snareMode' | 'tailEnabled' | 'transientEnd' | 'bodyEnd'>,
  region: RegionSpan['region']): RegionSpan {
  const end = timelineEnd(s.snareMode);
  if (region === 'transient') return { region, from: 0, to: s.transientEnd };
  if (region === 'body') return { region, from: s.transientEnd, to: s.tailEnabled ? s.bodyEnd : end };
  return { region, from: s.bodyEnd, to: end };
}
