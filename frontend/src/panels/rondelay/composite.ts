// The composite forge parameters the play, refresh and export commands take,
// built from the panel state. Positions leave the page in milliseconds.
import { MORPH_MS, type RondelayPanelState, type RegionName } from './forgeState';
import { timelineEnd, twoBarMs, unitsToMs } from './timeline';

export type RegionSampleIds = Record<RegionName, number | null>;

export interface CarvexEffects {
  ombraEx: number;
  vrennAmount: number;
  vrennMode: string;
  carvexFxOrder: 'ombra-vrenn' | 'vrenn-ombra';
}

const num = (v: number) => (Number.isFinite(v) ? v : 0);
const id = (v: number | null | undefined) => (typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : 0);

// Play and refresh send master pitch 0: it is applied live.
export function compositeParams(state: RondelayPanelState, samples: RegionSampleIds, bpm: number,
  purpose: 'preview' | 'export' = 'preview'): Record<string, number | boolean> {
  const ms = (units: number) => num(unitsToMs(units, state.snareMode, bpm));
  const { transient: t, body: b, tail: l, overtone: o } = state.params;
  return {
    transientSampleId: id(samples.transient),
    bodySampleId: state.bodyEnabled ? id(samples.body) : 0,
    tailSampleId: state.tailEnabled ? id(samples.tail) : 0,
    bodyStartMs: ms(state.transientEnd),
    tailStartMs: ms(state.tailEnabled ? state.bodyEnd : timelineEnd(state.snareMode)),
    transientBodyMorphMs: MORPH_MS[state.transientMorphSpeed],
    bodyTailMorphMs: MORPH_MS[state.tailMorphSpeed],
    transientPitch: num(t.pitch),
    transientVolume: state.transientEnabled ? num(t.vol) : 0,
    transientSourceStartMs: num(t.start),
    transientFadeIn: num(t.fadeIn),
    transientHpfEnabled: t.hpfOn,
    transientHpfHz: num(t.hpf),
    transientHpfResonance: num(t.hpfRes),
    transientLpfEnabled: t.lpfOn,
    transientLpfHz: num(t.lpf),
    transientLpfResonance: num(t.lpfRes),
    bodyPitch: num(b.pitch),
    bodyVolume: num(b.vol),
    bodySourceStartMs: num(b.start),
    bodyDrive: num(b.sat),
    bodyHpfEnabled: b.hpfOn,
    bodyHpfHz: num(b.hpf),
    bodyHpfResonance: num(b.hpfRes),
    bodyLpfEnabled: b.lpfOn,
    bodyLpfHz: num(b.lpf),
    bodyLpfResonance: num(b.lpfRes),
    tailPitch: num(l.pitch),
    tailVolume: num(l.vol),
    tailSourceStartMs: num(l.start),
    tailDist: num(l.dist),
    tailMode: Math.round(num(l.distMode)),
    tailWidth: num(l.width),
    monoMask: (t.mono ? 1 : 0) | (b.mono ? 2 : 0) | (l.mono ? 4 : 0) | (o.mono ? 8 : 0),
    overtonePhaseInvert: o.phaseInvert,
    tailHpfEnabled: l.hpfOn,
    tailHpfHz: num(l.hpf),
    tailHpfResonance: num(l.hpfRes),
    tailLpfEnabled: l.lpfOn,
    tailLpfHz: num(l.lpf),
    tailLpfResonance: num(l.lpfRes),
    overtoneSampleId: state.overtoneEnabled ? id(samples.overtone) : 0,
    overtoneStartMs: ms(state.overtoneOffset + state.overtoneTrimStart),
    overtoneEndMs: ms(state.overtoneOffset + state.overtoneTrimEnd),
    // The trim start read into the overtone source, in milliseconds like
    // every other start.
    overtoneSourceStartMs: ms(state.overtoneTrimStart),
    overtonePitch: num(o.pitch),
    overtoneVolume: num(o.vol),
    overtoneDist: num(o.resonance),
    overtoneFadeIn: num(o.fadeIn),
    overtoneFadeOut: num(o.fadeOut),
    overtoneHpfEnabled: o.hpfOn,
    overtoneHpfHz: num(o.hpf),
    overtoneLpfEnabled: o.lpfOn,
    overtoneLpfHz: num(o.lpf),
    totalDurationMs: state.masterFullLength ? 0 : num(twoBarMs(bpm)),
    masterPitch: purpose === 'export' ? num(state.masterPitch) : 0,
    masterFadeOut: num(state.fadeOut),
  };
}

export function exportParams(state: RondelayPanelState, samples: RegionSampleIds, bpm: number, fx: CarvexEffects) {
  return {
    ...compositeParams(state, samples, bpm, 'export'),
    ombraEx: num(fx.ombraEx),
    vrennAmount: num(fx.vrennAmount),
    vrennMode: fx.vrennMode,
    carvexFxOrder: fx.carvexFxOrder === 'ombra-vrenn' ? 0 : 1,
  };
}

// The regions a forge needs an engine sample for: the transient always,
// the others when switched on.
export function missingSamples(state: RondelayPanelState, samples: RegionSampleIds): RegionName[] {
  const needed: RegionName[] = ['transient'];
  if (state.bodyEnabled) needed.push('body');
  if (state.tailEnabled) needed.push('tail');
  if (state.overtoneEnabled) needed.push('overtone');
  return needed.filter((r) => id(samples[r]) === 0);
}
