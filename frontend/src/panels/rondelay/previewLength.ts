// How long the main preview plays, for the page's own timing: the longest
// region end (or two bars), shortened by the master fade-out and sped up by
// the master pitch.
import type { RondelayPanelState, RegionName } from './forgeState';
import { timelineEnd, twoBarMs, unitsToMs } from './timeline';

const ratio = (semitones: number) => 2 ** (semitones / 12);

export function fadeFactor(fade: number): number {
  if (!(fade > 30)) return 1;
  return 1 - 0.7 * ((Math.min(100, fade) / 100 - 0.3) / 0.7) ** 1.35;
}

// `pitchAutomated` regions count with pitch 0: their pitch moves.
export function compositeLengthMs(state: RondelayPanelState, bpm: number,
  pitchAutomated: (r: RegionName) => boolean = () => false): number {
  const ms = (u: number) => unitsToMs(u, state.snareMode, bpm);
  const played = (r: RegionName) => {
    const rec = state.regions[r];
    if (!rec) return 0;
    const pitch = pitchAutomated(r) ? 0 : state.params[r].pitch;
    return Math.max(0, rec.duration_ms - state.params[r].start) / ratio(pitch);
  };
  let longest = Math.max(1, played('transient'));
  if (state.bodyEnabled) longest = Math.max(longest, ms(state.transientEnd) + played('body'));
  if (state.tailEnabled) longest = Math.max(longest, ms(state.tailEnabled ? state.bodyEnd : timelineEnd(state.snareMode)) + played('tail'));
  if (state.overtoneEnabled) longest = Math.max(longest, ms(state.overtoneOffset + state.overtoneTrimEnd));
  return longest;
}

export function previewLengthMs(state: RondelayPanelState, bpm: number,
  pitchAutomated?: (r: RegionName) => boolean): number {
  const p = ratio(state.masterPitch);
  const k = fadeFactor(state.fadeOut);
  if (state.masterFullLength) return (compositeLengthMs(state, bpm, pitchAutomated) / p) * k;
  return (twoBarMs(bpm) * k) / p;
}

export const pitchRatio = ratio;
