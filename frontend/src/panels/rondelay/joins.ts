// Region switches, the two join handles and the overtone box: each rule
// takes the layout and answers the changed fields.
import { OVERTONE_BOX, type RondelayPanelState } from './forgeState';
import { joinGap, timelineEnd } from './timeline';

export type Layout = Pick<
  RondelayPanelState,
  | 'snareMode' | 'transientEnd' | 'bodyEnd' | 'transientEnabled' | 'bodyEnabled' | 'tailEnabled' | 'overtoneEnabled'
  | 'overtoneOffset' | 'overtoneTrimStart' | 'overtoneTrimEnd'
>;

// What switching off remembers for switching on again.
export interface JoinMemory {
  transientEnd: number | null;
  bodyRatio: number | null;
}

export const emptyJoinMemory = (): JoinMemory => ({ transientEnd: null, bodyRatio: null });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function transientLoaded(s: Layout): Partial<Layout> {
  const change: Partial<Layout> = { transientEnabled: true };
  if (!s.bodyEnabled && !s.tailEnabled) change.transientEnd = timelineEnd(s.snareMode);
  return change;
}

export function switchBody(s: Layout, on: boolean, memory: JoinMemory): Partial<Layout> {
  const end = timelineEnd(s.snareMode);
  const gap = joinGap(s.snareMode);
  if (on) {
    const last = memory.transientEnd ?? Math.round(end / 3);
    const limit = s.tailEnabled ? Math.min(s.bodyEnd, end - gap) : end - gap;
    return { bodyEnabled: true, transientEnd: clamp(last, 0, limit) };
  }
  if (!s.bodyEnabled) return {};
  memory.transientEnd = s.transientEnd;
  return { bodyEnabled: false, transientEnd: s.tailEnabled ? s.bodyEnd : end };
}

export function switchTail(s: Layout, on: boolean, memory: JoinMemory): Partial<Layout> {
  const end = timelineEnd(s.snareMode);
  const gap = joinGap(s.snareMode);
  if (on) {
    const r = memory.bodyRatio !== null && memory.bodyRatio > 0.02 && memory.bodyRatio < 0.98 ? memory.bodyRatio : 2 / 3;
    const bodyEnd = clamp(Math.round(r * end), 0, end - gap);
    return {
      tailEnabled: true, bodyEnd,
      transientEnd: s.bodyEnabled ? Math.min(s.transientEnd, bodyEnd) : bodyEnd,
    };
  }
  if (!s.tailEnabled) return {};
  memory.bodyRatio = s.bodyEnd / end;
  return s.bodyEnabled ? { tailEnabled: false } : { tailEnabled: false, transientEnd: end };
}

export function switchRegion(s: Layout, region: 'transient' | 'body' | 'tail' | 'overtone', on: boolean,
  memory: JoinMemory): Partial<Layout> {
  if (region === 'body') return switchBody(s, on, memory);
  if (region === 'tail') return switchTail(s, on, memory);
  if (region === 'transient') return on ? transientLoaded(s) : { transientEnabled: false };
  return { overtoneEnabled: on };
}

// A loaded region switches itself on by the same rules.
export function regionLoaded(s: Layout, region: 'transient' | 'body' | 'tail' | 'overtone', memory: JoinMemory) {
  if (region === 'transient') return transientLoaded(s);
  if ((region === 'body' && s.bodyEnabled) || (region === 'tail' && s.tailEnabled)) return {};
  return switchRegion(s, region, true, memory);
}

export function dragTransientEnd(s: Layout, position: number): Partial<Layout> {
  const end = timelineEnd(s.snareMode);
  const hi = s.tailEnabled ? Math.min(end - joinGap(s.snareMode), s.bodyEnd) : end - joinGap(s.snareMode);
  return { transientEnd: clamp(Math.round(position), 0, hi) };
}

export function dragBodyEnd(s: Layout, position: number, memory: JoinMemory): Partial<Layout> {
  const end = timelineEnd(s.snareMode);
  const lo = Math.max(s.snareMode ? 2 : 5, s.bodyEnabled ? s.transientEnd : 0);
  const bodyEnd = clamp(Math.round(position), lo, end - joinGap(s.snareMode));
  memory.bodyRatio = bodyEnd / end;
  return s.bodyEnabled ? { bodyEnd } : { bodyEnd, transientEnd: bodyEnd };
}

export function dragOvertoneBox(s: Layout, offset: number): Partial<Layout> {
  const end = timelineEnd(s.snareMode);
  const [lo, hi] = s.snareMode
    ? [20 - s.overtoneTrimEnd, end - s.overtoneTrimStart - 20]
    : [-s.overtoneTrimStart, end - s.overtoneTrimEnd];
  return { overtoneOffset: clamp(Math.round(offset), lo, Math.max(lo, hi)) };
}

export function dragOvertoneTrimStart(s: Layout, trimStart: number): Partial<Layout> {
  return { overtoneTrimStart: clamp(Math.round(trimStart), 0, s.overtoneTrimEnd - 60) };
}

export function dragOvertoneTrimEnd(s: Layout, trimEnd: number): Partial<Layout> {
  return { overtoneTrimEnd: clamp(Math.round(trimEnd), s.overtoneTrimStart + 60, OVERTONE_BOX) };
}

// Where a dropped region lands: before the transient end the transient,
// before the body end (or the timeline end without a tail) the body.
export function dropTarget(s: Layout, position: number): 'transient' | 'body' | 'tail' {
  if (position < s.transientEnd) return 'transient';
  if (position < (s.tailEnabled ? s.bodyEnd : timelineEnd(s.snareMode))) return 'body';
  return 'tail';
}
