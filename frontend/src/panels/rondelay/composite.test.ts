import { describe, expect, it } from 'vitest';
import { compositeParams, exportParams, missingSamples } from './composite';
import { defaultForgeState, type RondelayPanelState } from './forgeState';

const ids = { transient: 11, body: 12, tail: 13, overtone: 14 };

function state(change: Partial<RondelayPanelState> = {}): RondelayPanelState {
  return { ...defaultForgeState(), transientEnabled: true, ...change };
}

const KEY_ORDER = [
  'transientSampleId', 'bodySampleId', 'tailSampleId', 'bodyStartMs', 'tailStartMs', 'transientBodyMorphMs',
  'bodyTailMorphMs', 'transientPitch', 'transientVolume', 'transientSourceStartMs', 'transientFadeIn',
  'transientHpfEnabled', 'transientHpfHz', 'transientHpfResonance', 'transientLpfEnabled', 'transientLpfHz',
  'transientLpfResonance', 'bodyPitch', 'bodyVolume', 'bodySourceStartMs', 'bodyDrive', 'bodyHpfEnabled', 'bodyHpfHz',
  'bodyHpfResonance', 'bodyLpfEnabled', 'bodyLpfHz', 'bodyLpfResonance', 'tailPitch', 'tailVolume', 'tailSourceStartMs',
  'tailDist', 'tailMode', 'tailWidth', 'monoMask', 'overtonePhaseInvert', 'tailHpfEnabled', 'tailHpfHz',
  'tailHpfResonance', 'tailLpfEnabled', 'tailLpfHz', 'tailLpfResonance', 'overtoneSampleId', 'overtoneStartMs',
  'overtoneEndMs', 'overtoneSourceStartMs', 'overtonePitch', 'overtoneVolume', 'overtoneDist', 'overtoneFadeIn',
  'overtoneFadeOut', 'overtoneHpfEnabled', 'overtoneHpfHz', 'overtoneLpfEnabled', 'overtoneLpfHz', 'totalDurationMs',
  'masterPitch', 'masterFadeOut',
];

const withParams = (s: RondelayPanelState, region: keyof RondelayPanelState['params'], change: Partial<RondelayPanelState['params']['body']>) =>
  ({ ...s, params: { ...s.params, [region]: { ...s.params[region], ...change } } });

describe('composite forge parameters', () => {
  it('carries the 57 values in the forge order', () => {
    expect(Object.keys(compositeParams(state(), ids, 120))).toEqual(KEY_ORDER);
  });

  // Each row: bpm, the state, what the parameters must hold.
  const rows: Array<[string, number, RondelayPanelState, Record<string, unknown>]> = [
    ['body and tail off: transient to the end, their ids 0', 120, state(),
      { transientSampleId: 11, bodySampleId: 0, tailSampleId: 0, bodyStartMs: 4000, tailStartMs: 4000, overtoneSampleId: 0 }],
    ['120 bpm: 250 units are 1,000 ms', 120, state({ bodyEnabled: true, transientEnd: 250 }),
      { bodySampleId: 12, bodyStartMs: 1000, tailStartMs: 4000 }],
    ['the tail starts at the body end', 120, state({ bodyEnabled: true, tailEnabled: true, transientEnd: 250, bodyEnd: 500 }),
      { tailSampleId: 13, tailStartMs: 2000 }],
    ['RATTLEX positions are milliseconds', 172, state({ snareMode: true, bodyEnabled: true, tailEnabled: true, transientEnd: 40, bodyEnd: 120 }),
      { bodyStartMs: 40, tailStartMs: 120 }],
    ['RATTLEX without a tail ends at 400 ms', 172, state({ snareMode: true, bodyEnabled: true, transientEnd: 40 }),
      { tailStartMs: 400 }],
    ['a switched-off transient is silent but keeps its sample', 120, state({ transientEnabled: false }),
      { transientSampleId: 11, transientVolume: 0 }],
    ['volumes of the regions pass as set', 120, withParams(withParams(state({ bodyEnabled: true }), 'transient', { vol: 70 }), 'body', { vol: 40 }),
      { transientVolume: 70, bodyVolume: 40 }],
    ['mono bits per region, phase invert of the overtone', 120,
      withParams(withParams(withParams(state(), 'transient', { mono: 1 }), 'tail', { mono: 1 }), 'overtone', { mono: 1, phaseInvert: true }),
      { monoMask: 13, overtonePhaseInvert: true }],
    ['the overtone: box and trim in milliseconds, its source start too', 120,
      state({ overtoneEnabled: true, overtoneOffset: 100, overtoneTrimStart: 50, overtoneTrimEnd: 300 }),
      { overtoneSampleId: 14, overtoneStartMs: 600, overtoneEndMs: 1600, overtoneSourceStartMs: 200 }],
    ['RATTLEX overtone source start is the trim in ms', 120,
      state({ snareMode: true, overtoneEnabled: true, overtoneOffset: 10, overtoneTrimStart: 30, overtoneTrimEnd: 200 }),
      { overtoneStartMs: 40, overtoneEndMs: 210, overtoneSourceStartMs: 30 }],
    ['morph speeds fast and slow', 120, state({ transientMorphSpeed: 'slow', tailMorphSpeed: 'fast' }),
      { transientBodyMorphMs: 400, bodyTailMorphMs: 80 }],
    ['two bars or full length', 150, state({ masterFullLength: false }), { totalDurationMs: 3200 }],
    ['full length sends 0', 150, state({ masterFullLength: true }), { totalDurationMs: 0 }],
    ['the master pitch is applied live, not rendered', 120, state({ masterPitch: 7, fadeOut: 40 }),
      { masterPitch: 0, masterFadeOut: 40 }],
    ['region knobs by their roles', 120,
      withParams(withParams(state({ bodyEnabled: true, tailEnabled: true }), 'body', { sat: 33, start: 12 }), 'tail', { dist: 20, distMode: 2, width: -40 }),
      { bodyDrive: 33, bodySourceStartMs: 12, tailDist: 20, tailMode: 2, tailWidth: -40 }],
  ];

  it.each(rows)('%s', (_name, bpm, s, expected) => {
    expect(compositeParams(s, ids, bpm)).toMatchObject(expected);
  });

  it('ids and integer fields are integers, flags booleans, the rest finite numbers', () => {
    const s = withParams(state({ fadeOut: Number.NaN }), 'tail', { distMode: 1.4 });
    const p = compositeParams(s, { transient: 11, body: null, tail: 2.5, overtone: -1 }, 133);
    for (const key of ['transientSampleId', 'bodySampleId', 'tailSampleId', 'overtoneSampleId', 'tailMode', 'monoMask']) {
      expect(Number.isInteger(p[key]), key).toBe(true);
    }
    for (const [key, value] of Object.entries(p)) {
      if (key.endsWith('Enabled') || key === 'overtonePhaseInvert') expect(typeof value, key).toBe('boolean');
      else expect(Number.isFinite(value), key).toBe(true);
    }
  });

  it('export renders the master pitch and adds the CARVEX effects', () => {
    const s = state({ masterPitch: -5 });
    const fx = { ombraEx: 30, vrennAmount: 12, vrennMode: 'W', carvexFxOrder: 'ombra-vrenn' as const };
    expect(exportParams(s, ids, 120, fx)).toMatchObject({ masterPitch: -5, ombraEx: 30, vrennAmount: 12, vrennMode: 'W', carvexFxOrder: 0 });
    expect(exportParams(s, ids, 120, { ...fx, carvexFxOrder: 'vrenn-ombra' }).carvexFxOrder).toBe(1);
  });

  it('needs the transient always and every enabled region', () => {
    const none = { transient: null, body: null, tail: null, overtone: null };
    expect(missingSamples(state(), none)).toEqual(['transient']);
    expect(missingSamples(state({ bodyEnabled: true, overtoneEnabled: true }), { ...none, transient: 1, tail: 3 }))
      .toEqual(['body', 'overtone']);
    expect(missingSamples(state({ tailEnabled: false }), { ...none, transient: 1 })).toEqual([]);
  });
});
