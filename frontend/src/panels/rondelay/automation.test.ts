import { describe, expect, it } from 'vitest';
import { fakeChannel } from '../../testing/fakeChannel';
import { AutomationStroke } from '../../controls/automation/automationStroke';
import { readCurves, sentCurve } from './automationCurves';
import type { AutomationCurves } from './forgeState';
import { AutomationSender } from './automationSender';
import { forgeKit } from './forgeTestKit';
import { blendForgeBackStroke, drawnPoints, easedValueAt } from './laneDrawing';
import { TelemetryFeed } from '../../routing/telemetryFeed';
import { followFarstead, ForgePlayhead, previewSpot } from './playhead';
import { defaultForgeState } from './forgeState';

const flat = (y: number) => [{ x: 0, y }, { x: 1, y }];
const sends = (k: { fake: ReturnType<typeof fakeChannel> }) => k.fake.argsOf('set_kilnworth_automation');
const deferred = () => {
  let release!: () => void;
  const promise = new Promise<void>((r) => { release = r; });
  return { promise, release };
};

// A scribble that keeps one point per move: tiny steps forward, large up
// and down.
function longStroke(moves: number) {
  const stroke = new AutomationStroke([]);
  stroke.start(0, 0.5, 0);
  let lane = stroke.current;
  for (let i = 1; i <= moves; i += 1) lane = stroke.move(i / (moves + 1), i % 2 ? 0.9 : 0.1, i * 16) ?? lane;
  return { kept: lane.length, finished: stroke.finish() };
}

describe('the send queue', () => {
  it('sends the same lists once, again after a failure, and starts the engine once', async () => {
    const fake = fakeChannel();
    const logs: unknown[][] = [];
    const sender = new AutomationSender({ channel: fake.channel, log: (...a) => logs.push(a) });
    await sender.send('body', 'vol', flat(0.5)).done;
    await sender.send('body', 'vol', flat(0.5)).done;
    expect(fake.argsOf('set_kilnworth_automation')).toEqual([{ region: 1, parameter: 1, times: [0, 1], values: [0.5, 0.5] }]);

    fake.fail('set_kilnworth_automation', 'engine refused');
    await sender.send('body', 'vol', flat(0.7)).done;
    expect(logs[0]).toEqual(['[Kilnworth automation] native sync failed:', 'engine refused']);
    fake.answer('set_kilnworth_automation', null);
    await sender.send('body', 'vol', flat(0.7)).done;
    expect(fake.argsOf('set_kilnworth_automation').map((a) => a.values)).toEqual([[0.5, 0.5], [0.7, 0.7], [0.7, 0.7]]);
    expect(fake.names().filter((n) => n === 'init_audio_engine')).toHaveLength(1);
  });

  it('carries out only the newest request of a key when its turn comes; other keys run beside it', async () => {
    const gate = deferred();
    const fake = fakeChannel({ set_kilnworth_automation: (args: Record<string, unknown>, n: number) => (n === 1 ? gate.promise : null) });
    const sender = new AutomationSender({ channel: fake.channel, log: () => {} });
    const first = sender.send('tail', 'pitch', flat(0.1));
    await new Promise((r) => setTimeout(r, 0));
    const superseded = sender.send('tail', 'pitch', flat(0.2));
    const newest = sender.send('tail', 'pitch', flat(0.3));
    const other = sender.send('tail', 'width', flat(0.4));
    await other.done;
    expect(fake.argsOf('set_kilnworth_automation').map((a) => a.parameter)).toEqual([0, 5]);
    gate.release();
    await Promise.all([first.done, superseded.done, newest.done]);
    expect(fake.argsOf('set_kilnworth_automation').map((a) => a.values)).toEqual([[0.1, 0.1], [0.4, 0.4], [0.3, 0.3]]);
  });

  it('a 3,000-point stroke reaches the engine with at most 1,024 points, both ends kept', async () => {
    const { kept, finished } = longStroke(3000);
    expect(kept).toBeGreaterThan(2900);
    expect(finished.length).toBeLessThanOrEqual(1024);
    const k = forgeKit();
    await k.forge.automation.setCurve('transient', 'pitch', [...Array(3000)].map((_, i) => ({ x: i / 2999, y: (i % 7) / 7 })));
    const [sent] = sends(k);
    expect((sent.times as number[]).length).toBe(1024);
    expect([(sent.times as number[])[0], (sent.times as number[]).at(-1)]).toEqual([0, 1]);
    expect(k.forge.automation.curve('transient', 'pitch')).toHaveLength(1024);

    const fake = fakeChannel();
    await new AutomationSender({ channel: fake.channel, log: () => {} }).send('body', 'lpf', longStroke(3000).finished.concat(
      [...Array(2000)].map((_, i) => ({ x: i / 1999, y: 0.5 })))).done;
    expect((fake.argsOf('set_kilnworth_automation')[0].times as number[]).length).toBe(1024);
  });
});

describe('the forge and its curves', () => {
  it('a curve drawn while the HPF is off is stored but sent empty; switching the HPF on and off sends both its keys', async () => {
    const k = forgeKit();
    await k.forge.automation.setCurve('body', 'hpf', flat(0.3));
    await k.forge.automation.setCurve('body', 'hpfRes', flat(0.6));
    expect(k.forge.automation.curve('body', 'hpf')).toEqual(flat(0.3));
    expect(sends(k).map((a) => [a.parameter, a.values])).toEqual([[2, []], [6, []]]);
    k.forge.setParam('body', 'hpfOn', true);
    await k.forge.automation.filterSwitched('body', 'hpfOn');
    expect(sends(k).slice(2).map((a) => [a.parameter, a.values])).toEqual([[2, [0.3, 0.3]], [6, [0.6, 0.6]]]);
    k.forge.setParam('body', 'hpfOn', false);
    await k.forge.automation.filterSwitched('body', 'hpfOn');
    expect(sends(k).slice(4).map((a) => [a.parameter, a.values])).toEqual([[2, []], [6, []]]);
    expect(sentCurve(k.forge.state, 'body', 'lpf')).toEqual([]);
  });

  it('AUTOMATION makes a flat curve at the knob, switches its filter on and sends at once; the lane opens', async () => {
    const k = forgeKit();
    k.forge.setParam('tail', 'vol', 10);
    k.forge.setParam('tail', 'lpf', 632);
    await k.forge.automate('tail', 'vol');
    await k.forge.automate('tail', 'lpf');
    const [vol, lpf] = [k.forge.automation.curve('tail', 'vol'), k.forge.automation.curve('tail', 'lpf')];
    expect(vol[0].y).toBeCloseTo(40 / 60, 6); // 10 % is -20 dB
    expect(lpf[0].y).toBeCloseTo(0.5, 2);
    expect(k.forge.state.params.tail.lpfOn).toBe(true);
    expect(sends(k).at(-1)).toMatchObject({ region: 2, parameter: 3, times: [0, 1] });
    expect(k.forge.store.get().lane).toEqual({ region: 'tail', key: 'lpf' });
  });

  it('every audition, preview start and export first waits until the engine holds the shown curves', async () => {
    const gate = deferred();
    const k = forgeKit({ set_kilnworth_automation: () => gate.promise, export_kilnworth_preview: '/tmp/tessarine_kilnworth_1.wav' });
    await k.forge.scanRoot();
    await k.forge.choose('transient', 'MY SAMPLES', 'Drums');
    const pending = k.forge.automation.setCurve('transient', 'pitch', flat(0.75));
    const exported = k.forge.exportComposite();
    await new Promise((r) => setTimeout(r, 10));
    expect(k.fake.names()).not.toContain('export_kilnworth_preview');
    gate.release();
    await Promise.all([pending, exported]);
    const names = k.fake.names();
    expect(names.lastIndexOf('set_kilnworth_automation')).toBeLessThan(names.indexOf('export_kilnworth_preview'));
    expect(sends(k).filter((a) => a.parameter === 0 && a.region === 0)).toHaveLength(1);

    // Nothing changed since the export: the preview's sync sends nothing new.
    const before = sends(k).length;
    await k.forge.preview.start();
    expect(k.fake.names()).toContain('play_kilnworth_preview');
    expect(sends(k)).toHaveLength(before);
    await k.forge.preview.stop();
  });

  it('CLEAR ALL empties every curve and sends 24 empty curves; sending them again sends nothing', async () => {
    const k = forgeKit();
    await k.forge.automation.setCurve('transient', 'pitch', flat(0.2));
    await k.forge.automation.clearAll();
    expect(k.forge.state.automationCurves).toEqual({});
    expect(sends(k)).toHaveLength(25);
    expect(new Set(sends(k).slice(1).map((a) => `${a.region}:${a.parameter}:${(a.times as number[]).length}`)).size).toBe(24);
    expect(sends(k).slice(1).every((a) => (a.times as number[]).length === 0)).toBe(true);
    await k.forge.automation.pushAll();
    await k.forge.reset();
    expect(sends(k)).toHaveLength(25);
  });

  it('restored curves are clamped, sorted and thinned to 1,024 points; unknown regions and keys are dropped', () => {
    const many = [...Array(1500)].map((_, i) => ({ x: 1 - i / 1499, y: i % 2 ? 2 : -1 }));
    const curves = readCurves({ tail: { width: many, bogus: flat(0.5) }, overtone: { pitch: flat(0.5) }, body: { vol: 'x' } }) as AutomationCurves;
    expect(Object.keys(curves)).toEqual(['tail']);
    expect(Object.keys(curves.tail!)).toEqual(['width']);
    const width = curves.tail!.width!;
    expect(width).toHaveLength(1024);
    expect(width[0].x).toBe(0);
    expect(width.at(-1)!.x).toBe(1);
    expect(width.every((p, i) => p.y >= 0 && p.y <= 1 && (i === 0 || p.x >= width[i - 1].x))).toBe(true);
  });
});

describe('drawing and display', () => {
  it('a back-stroke is laid into the forward part over the span it covers', () => {
    const forward = [0, 0.1, 0.2, 0.3, 0.4].map((x) => ({ x, y: 0.2 }));
    const back = [{ x: 0.3, y: 0.9 }, { x: 0.2, y: 0.8 }];
    expect(blendForgeBackStroke(forward, back, 1, 0.06)).toEqual([
      { x: 0, y: 0.2 }, { x: 0.1, y: 0.2 },
      { x: 0.15000000000000002, y: 0.2 }, { x: 0.2, y: 0.8 }, { x: 0.25, y: 0.2 }, { x: 0.3, y: 0.9 }, { x: 0.35, y: 0.2 },
      { x: 0.4, y: 0.2 },
    ]);
    // A single counted point: the span is half the spacing either side.
    expect(blendForgeBackStroke(forward, [{ x: 0.25, y: 1 }], 1, 0.1).filter((p) => p.y === 0.2).map((p) => p.x))
      .toEqual([0, 0.1, 0.2, 0.3, 0.4]);
    expect(blendForgeBackStroke(forward.slice(0, 1), back, 1, 0.06)).toHaveLength(3);
  });

  it('segments at turning points are eased like the engine, others stay straight', () => {
    const dipThenPeak = [{ x: 0, y: 0.5 }, { x: 0.25, y: 0.2 }, { x: 0.5, y: 0.8 }, { x: 0.75, y: 0.3 }];
    expect(easedValueAt(dipThenPeak, 0.25 + 0.25 * 0.25)).toBeCloseTo(0.339875, 9);
    const dipThenRise = [{ x: 0, y: 0.5 }, { x: 0.25, y: 0.2 }, { x: 0.5, y: 0.8 }, { x: 0.75, y: 0.9 }];
    expect(easedValueAt(dipThenRise, 0.25 + 0.25 * 0.25)).toBeCloseTo(0.3348125, 9);
    const ramp = [{ x: 0, y: 0 }, { x: 1, y: 1 }];
    expect(easedValueAt(ramp, 0.3)).toBeCloseTo(0.3, 12);
    expect(drawnPoints(ramp)).toHaveLength(2);
    expect(drawnPoints(dipThenPeak)).toHaveLength(4 + 3 * 5);
  });

  it.each([
    ['start of the transient', 0, 'transient', 0],
    ['in the body', 0.5, 'body', 0.5],
    ['the tail end', 1, 'tail', 1],
  ])('a main-preview position at the %s', (_n, p, region, x) => {
    const s = { ...defaultForgeState(), bodyEnabled: true, tailEnabled: true, transientEnd: 250, bodyEnd: 750 };
    expect(previewSpot(s, p)).toEqual({ region, x });
  });

  it('the fade-out shortens where the preview ends on the timeline', () => {
    const s = { ...defaultForgeState(), fadeOut: 100 };
    expect(previewSpot(s, 1)?.x).toBeCloseTo(0.3, 12);
  });
});

describe('the plug-in playhead', () => {
  it('follows the loop phase while routed and idle, and lets go when local playback starts or the route ends', async () => {
    const state = { ...defaultForgeState(), bodyEnabled: true, transientEnd: 500 };
    const playhead = new ForgePlayhead(() => state);
    const fake = fakeChannel({ get_farstead_telemetry: { farsteadId: 'FS-1', bpm: 120, playing: true, loopPhase: 0.75, noteName: 'C3' } });
    let local = false;
    let routed: string | null = 'FS-1';
    const routeListeners = new Set<() => void>();
    const stop = followFarstead({
      feed: new TelemetryFeed(fake.channel, () => {}), routed: () => routed,
      onRouteChange: (l) => { routeListeners.add(l); return () => routeListeners.delete(l); },
      playingLocally: () => local, playhead,
    });
    const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
    await wait(120);
    expect(playhead.store.get()).toEqual({ active: true, region: 'body', x: 0.5 });
    expect(fake.argsOf('get_farstead_telemetry')[0]).toEqual({ farsteadId: 'FS-1' });
    local = true;
    await wait(100);
    expect(playhead.store.get().active).toBe(false);
    local = false;
    await wait(100);
    expect(playhead.store.get().active).toBe(true);
    routed = null;
    for (const l of routeListeners) l();
    const polls = fake.argsOf('get_farstead_telemetry').length;
    await wait(100);
    expect(playhead.store.get().active).toBe(false);
    expect(fake.argsOf('get_farstead_telemetry').length).toBeLessThanOrEqual(polls + 1);
    stop();
  });
});
