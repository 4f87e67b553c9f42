import { describe, expect, it } from 'vitest';
import { cleanLane, thinPoints, type AutomationPoint } from '../../controls/automation/automationParams';
import { AutomationStroke, blendBackStroke, spliceStroke } from '../../controls/automation/automationStroke';
import { baseSettingsOnOpen, defaultBaseSettings } from './baseSettings';
import { defaultRackChain } from '../../model/rackChain';
import { cropRegions, EditHistory, reverseRegions, type AiRegion } from './editHistory';
import { duplicateModule, moveModule, nearestModuleIndex, removeDuplicate, signalFlowText } from './rackModules';
import { buildRackSettings, chainHasEnabledSpace } from './rackSettingsJson';

const ids = () => {
  let n = 0;
  return (kind: string) => `${kind}-copy-1-${++n}`;
};

describe('rack settings JSON', () => {
  it('lists modules in chain order, a duplicate with its own settings and each instance with its automation', () => {
    const base = { ...defaultBaseSettings(), heatDrive: 40 };
    const chain = defaultRackChain();
    const dup = duplicateModule(chain, {}, base, 'heat-original', ids());
    if (!dup?.ok) throw new Error('duplicate refused');
    const own = { ...(dup.instanceSettings[dup.copy.instanceId] as object), heatDrive: 90 };
    const moved = moveModule(dup.chain, 'stereo-original', 0);
    const lane: AutomationPoint[] = [{ x: 0, y: 0.2 }, { x: 1, y: 0.8 }];
    const json = buildRackSettings({
      base, chain: moved, instanceSettings: { [dup.copy.instanceId]: own }, bpm: 140,
      automation: { [dup.copy.instanceId]: { heatMix: lane } },
    });
    expect(json.bpm).toBe(140);
    expect(json.heatDrive).toBe(40);
    expect(json.chainOrder).toEqual(['stereo', 'heat', 'heat', 'deess', 'transient', 'freqshift', 'spectraldelay', 'space']);
    const modules = json.rackModules as Array<{ id: string; effect: string; settings: Record<string, unknown> }>;
    expect(modules.map((m) => m.id)).toEqual(['stereo-original', 'heat-original', 'heat-copy-1-1', 'deess-original', 'transient-original',
      'freqshift-original', 'spectraldelay-original', 'space-original']);
    expect(modules[1].settings).toMatchObject({ heatDrive: 40, bpm: 140, automation: {} });
    expect(modules[2].settings).toMatchObject({ heatDrive: 90, bpm: 140, automation: { heatMix: lane } });
    // The top level carries no module automation of its own.
    expect(json.automation).toBeUndefined();
  });

  it('counts a SPACE duplicate by its own switch and an original by the base switch', () => {
    const base = defaultBaseSettings();
    const dup = duplicateModule(defaultRackChain(), {}, base, 'space-original', ids());
    if (!dup?.ok) throw new Error('duplicate refused');
    const input = { base, chain: dup.chain, instanceSettings: dup.instanceSettings };
    expect(chainHasEnabledSpace(input)).toBe(false);
    const on = { ...input, instanceSettings: { [dup.copy.instanceId]: { ...base, spaceEnabled: true } } };
    expect(chainHasEnabledSpace(on)).toBe(true);
  });
});

describe('chain editing', () => {
  it('refuses the 25th module and copies a duplicate\'s own settings into its duplicate', () => {
    const base = defaultBaseSettings();
    let chain = defaultRackChain();
    let settings: Record<string, unknown> = {};
    const first = duplicateModule(chain, settings, base, 'deess-original', ids());
    if (!first?.ok) throw new Error('refused');
    settings = { ...first.instanceSettings, [first.copy.instanceId]: { ...base, filterFreq: 12 } };
    chain = first.chain;
    const newId = ids();
    const second = duplicateModule(chain, settings, base, first.copy.instanceId, (k) => `second-${newId(k)}`);
    if (!second?.ok) throw new Error('refused');
    expect(second.chain.indexOf(second.copy)).toBe(chain.findIndex((m) => m.instanceId === first.copy.instanceId) + 1);
    expect((second.instanceSettings[second.copy.instanceId] as { filterFreq: number }).filterFreq).toBe(12);
    chain = second.chain;
    const more = ids();
    while (chain.length < 24) {
      const r = duplicateModule(chain, settings, base, 'heat-original', (k) => `more-${more(k)}`);
      if (!r?.ok) throw new Error('refused early');
      chain = r.chain;
    }
    expect(duplicateModule(chain, settings, base, 'heat-original')).toEqual({ ok: false, status: 'RACK LIMIT: 24 MODULES' });
  });

  it('removes only duplicates, moves to the nearest centre and names the flow', () => {
    const chain = defaultRackChain();
    expect(removeDuplicate(chain, {}, 'heat-original').chain).toHaveLength(7);
    expect(nearestModuleIndex([100, 300, 500], 390)).toBe(1);
    expect(nearestModuleIndex([100, 300, 500], 410)).toBe(2);
    const moved = moveModule(chain, 'heat-original', 6);
    expect(signalFlowText(moved)).toBe('SIGNAL FLOW: SIEVRA → EDGE → VEERIX → STYLUS → SPACE → WIDTH → HEAT');
  });
});

describe('WIDTH crossover on opening', () => {
  it.each([
    [undefined], [{ stereoCrossover: 1800 }], [{ stereoCrossover: 20 }], [{ stereoCrossover: 20000 }],
    [{ stereoCrossover: 19 }], [{ stereoCrossover: 25000 }], [{ stereoCrossover: Number.NaN }], [{ stereoCrossover: '900' }],
  ])('stored %j opens at 500 Hz', (stored) => {
    expect(baseSettingsOnOpen(stored).stereoCrossover).toBe(500);
  });

  it('keeps the other stored WIDTH settings', () => {
    expect(baseSettingsOnOpen({ stereoCrossover: 1800, stereoWidth: -4, stereoMono: true })).toMatchObject({ stereoCrossover: 500, stereoWidth: -4, stereoMono: true });
  });
});

// Pointer paths in lane coordinates with timestamps in ms.
type Path = Array<[x: number, y: number, t: number]>;
function draw(original: AutomationPoint[], path: Path) {
  const stroke = new AutomationStroke(original);
  const [first, ...rest] = path;
  stroke.start(...first);
  let kept = 0;
  for (const p of rest) if (stroke.move(...p)) kept += 1;
  return { stroke, kept, lane: stroke.current, stored: stroke.finish() };
}

describe('automation strokes', () => {
  const flat = [{ x: 0, y: 0.5 }, { x: 0.25, y: 0.5 }, { x: 0.5, y: 0.5 }, { x: 0.75, y: 0.5 }, { x: 1, y: 0.5 }];

  it('a forward stroke replaces the original points under it and keeps points 0.0025 apart', () => {
    // 0.2 .. 0.6 in steps of 0.001: only every third move is far enough.
    const path: Path = Array.from({ length: 401 }, (_, i) => [0.2 + i * 0.001, 0.9, i * 4]);
    const { lane, stored } = draw(flat, path);
    expect(lane.some((p) => p.y === 0.5 && p.x > 0.2 && p.x < 0.6)).toBe(false);
    expect(lane.filter((p) => p.x === 0 || p.x === 0.75 || p.x === 1)).toHaveLength(3);
    const strokeXs = lane.filter((p) => p.y === 0.9).map((p) => p.x);
    for (let i = 1; i < strokeXs.length; i += 1) expect(strokeXs[i] - strokeXs[i - 1]).toBeGreaterThanOrEqual(0.0025 - 1e-9);
    expect(stored[0].x).toBe(0);
    expect(stored.at(-1)!.x).toBe(1);
  });

  it('ignores tiny jitter before a direction is set', () => {
    const { kept } = draw([], [[0.5, 0.5, 0], [0.501, 0.6, 10], [0.5015, 0.4, 20], [0.51, 0.5, 30]]);
    expect(kept).toBe(1);
  });

  it('a quick back-stroke interleaves forward and backward values over the span they share', () => {
    // Forward 0.2 -> 0.6 high, then quickly back to 0.3 low.
    const forward: Path = Array.from({ length: 41 }, (_, i) => [0.2 + i * 0.01, 0.9, i * 5]);
    const backward: Path = Array.from({ length: 31 }, (_, i) => [0.6 - (i + 1) * 0.01, 0.1, 205 + i * 2]);
    const { stroke, lane } = draw(flat, [...forward, ...backward]);
    expect(stroke.reversed).toBe(true);
    // Forward points before the back-stroke's reach stay; over its span the
    // values alternate forward, backward, forward.
    const seq = lane.filter((p) => p.x >= 0.2 && p.x <= 0.6 + 1e-9).map((p) => (p.y > 0.5 ? 'H' : 'L')).join('');
    expect(seq).toMatch(/^H+(LH)+$/);
    expect(seq.split('L').length - 1).toBeGreaterThanOrEqual(2);
  });

  it('blends with k = round(span / spacing) steps and half steps from the backward part', () => {
    const fwd = [{ x: 0.1, y: 1 }, { x: 0.5, y: 1 }];
    const back = [{ x: 0.4, y: 0 }, { x: 0.1, y: 0 }];
    const blended = blendBackStroke(fwd, back, 1, 0.1);
    expect(blended.map((p) => [Number(p.x.toFixed(3)), p.y])).toEqual([
      [0.1, 1], [0.15, 0], [0.2, 1], [0.25, 0], [0.3, 1], [0.35, 0], [0.4, 1], [0.45, 0], [0.5, 1],
    ].sort((a, b) => a[0] - b[0]));
    expect(spliceStroke([{ x: 0, y: 0 }, { x: 0.3, y: 0 }], [{ x: 0.2, y: 1 }, { x: 0.4, y: 1 }])).toEqual([
      { x: 0, y: 0 }, { x: 0.2, y: 1 }, { x: 0.4, y: 1 },
    ]);
  });

  it('thins a long lane to 1,024 points by the index rule and cleans stored lanes', () => {
    const long = Array.from({ length: 2000 }, (_, i) => ({ x: i / 1999, y: (i % 7) / 7 }));
    const thin = thinPoints(long);
    expect(thin).toHaveLength(1024);
    expect(thin[0]).toBe(long[0]);
    expect(thin[1]).toBe(long[Math.round((1 / 1023) * 1999)]);
    expect(thin[1023]).toBe(long[1999]);
    expect(cleanLane([{ x: 0.8, y: 2 }, { x: -1, y: 0.3 }, { x: 'a', y: 1 }, null])).toEqual([{ x: 0, y: 0.3 }, { x: 0.8, y: 1 }]);
  });
});

describe('edit sessions move the resampled regions', () => {
  const regions: AiRegion[] = [
    { startRatio: 0.1, endRatio: 0.3, type: 'remodel' },
    { startRatio: 0.6, endRatio: 0.9, type: 'transmuta' },
  ];

  it('mirrors on REVERSE and keeps only the cropped part, rescaled', () => {
    expect(reverseRegions(regions).map((r) => [r.startRatio, r.endRatio].map((v) => Number(v.toFixed(6))))).toEqual([[0.7, 0.9], [0.1, 0.4]]);
    const cropped = cropRegions(regions, 0.2, 0.7);
    expect(cropped.map((r) => [r.type, Number(r.startRatio.toFixed(6)), Number(r.endRatio.toFixed(6))])).toEqual([
      ['remodel', 0, 0.2], ['transmuta', 0.8, 1],
    ]);
    expect(cropRegions(regions, 0.35, 0.55)).toEqual([]);
  });

  it('keeps 48 steps, undoes to the regions before and clears redo on a new edit', () => {
    const history = new EditHistory();
    for (let i = 0; i < 50; i += 1) history.record({ kind: 'endFade', before: [{ startRatio: i / 100, endRatio: 1, type: 'remodel' }], after: [] });
    expect(history.undoCount).toBe(48);
    expect(history.undo()![0].startRatio).toBe(0.49);
    expect(history.canRedo).toBe(true);
    history.record({ kind: 'reverse', before: [], after: [] });
    expect(history.canRedo).toBe(false);
  });
});
