import { describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { TrayStore } from '../../model/trayStore';
import type { TraySample } from '../../model/traySample';
import { CARD_HOLDER, RackCard, SPACE_TAIL_MS, type RackCardDeps } from './rackCard';
import { loadPresets, LEGACY_PRESETS_KEY, parsePresetsText, structureFromPreset, withPreset, type RackPreset } from './presets';

const settle = async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); };

function rig(script: Parameters<typeof fakeChannel>[0] = {}, deps: Partial<RackCardDeps> = {}) {
  let nextEngineId = 500;
  let nextRender = 0;
  const fake = fakeChannel({
    export_cached_audio: () => `/tmp/tessarine_${++nextRender}.wav`,
    cache_audio_file: () => ++nextEngineId,
    begin_processing_edit_session: { sessionId: 7, outputCacheId: 900 },
    reverse_processing_edit_session: 900,
    undo_processing_edit_session: 900,
    render_processing_rack: (args: Record<string, unknown>) => ({ name: String(args.outputName), nativePath: '/tmp/tessarine_processing_1_x.wav' }),
    ...script,
  });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  let clock = 0;
  const tray = new TrayStore({ channel: fake.channel, sampleIds, log: () => {}, now: () => 1_000 + clock });
  const fullStopListeners = new Set<() => void>();
  const statuses: string[] = [];
  const automation: Array<{ active: boolean; progress: number }> = [];
  let frame: ((t: number) => void) | null = null;
  const card = new RackCard({
    channel: fake.channel,
    tray: {
      lookup: (id) => tray.lookup(id), list: () => tray.list(), prepend: (s) => tray.prepend(s), update: (id, p) => tray.update(id, p),
      remove: (id) => tray.remove(id), subscribe: (l) => tray.subscribe(l), ensureCached: (id) => tray.ensureCached(id),
      cachePath: (path, holder) => tray.cachePath(path, holder), nextTrayId: () => tray.nextTrayId(), setPage: (p) => tray.setPage(p),
    },
    playback: {
      fullStop: async (options) => {
        for (const l of [...fullStopListeners]) l();
        if (options?.stopEngine) await fake.channel('engine_stop');
      },
      playOriginal: async () => {},
      onFullStop: (l) => { fullStopListeners.add(l); return () => fullStopListeners.delete(l); },
    },
    sampleIds,
    setStatus: (s) => statuses.push(s),
    status: () => statuses.at(-1) ?? 'READY',
    bpm: () => 172,
    previewVolumePercent: () => 80,
    onBpmChange: () => () => {},
    detectPitch: () => {},
    durations: new Map([['/tmp/a.wav', 2_000]]),
    readWaveform: async () => ({ peaks: [0.1, 0.2], durationMs: 1_500 }),
    versionedName: (name) => name.replace(/\.wav$/, '_v1.wav'),
    announceExternalPlayback: () => {},
    onExternalPlayback: () => () => {},
    announceAutomation: (d) => automation.push(d),
    frames: { request: (cb) => { frame = cb; return 1; }, cancel: () => { frame = null; } },
    clock: () => clock,
    now: () => 5_000,
    log: () => {},
    ...deps,
  });
  const entry: TraySample = { id: 10, name: 'Kick.wav', native_path: '/tmp/a.wav', url: '/tmp/a.wav', native_cache_id: 42,
    aiRegions: [{ startRatio: 0.1, endRatio: 0.3, type: 'remodel' }] };
  tray.prepend(entry);
  return { card, tray, fake, sampleIds, unloaded, statuses, automation, tick: (ms: number) => { clock += ms; frame?.(clock); } };
}

describe('rack card edits', () => {
  it('REVERSE makes a _v1 entry with mirrored regions that the card shows, and UNDO returns in place', async () => {
    const { card, tray, fake, statuses } = rig();
    await card.openTray(10);
    await card.edit('reverse');
    const first = tray.list()[0];
    expect(first.name).toBe('Kick_v1.wav');
    expect(card.state.trayId).toBe(first.id);
    expect(first.aiRegions!.map((r) => [Number(r.startRatio.toFixed(6)), Number(r.endRatio.toFixed(6))])).toEqual([[0.7, 0.9]]);
    expect(fake.argsOf('begin_processing_edit_session')).toEqual([{ sampleId: 42 }]);
    expect(statuses.at(-1)).toBe('REVERSED');
    expect(card.state.canUndo).toBe(true);
    await card.undo();
    expect(tray.list()[0].id).toBe(first.id);
    expect(tray.list()[0].aiRegions).toEqual([{ startRatio: 0.1, endRatio: 0.3, type: 'remodel' }]);
    expect(tray.list()).toHaveLength(2);
    expect(statuses.at(-1)).toBe('UNDO');
    expect(card.state.canRedo).toBe(true);
  });

  it('rolls a failed publish back with undo and refuses an empty crop without a command', async () => {
    const { card, fake, statuses, tray } = rig();
    await card.openTray(10);
    fake.fail('export_cached_audio', 'disk full');
    await card.edit('reverse');
    expect(fake.names()).toContain('undo_processing_edit_session');
    expect(statuses.at(-1)).toBe('REVERSE ERROR');
    expect(tray.list()).toHaveLength(1);
    card.setSelection({ startRatio: 0.4, endRatio: 0.4 });
    const before = fake.calls.length;
    await card.edit('crop');
    expect(statuses.at(-1)).toBe('INVALID CROP REGION');
    expect(fake.calls.length).toBe(before);
  });

  it('hands the applied RONDELAY sample to the region before closing, and unloads only what the card made', async () => {
    const { card, tray, sampleIds, unloaded } = rig();
    sampleIds.hold(77, 'rondelay-region:body');
    const applied: number[] = [];
    await card.openRegion({
      part: 'body', name: 'Body.wav', nativeCacheId: 77, holder: 'rondelay-region:body',
      onApply: (result) => { applied.push(result.nativeCacheId); expect(sampleIds.holderCount(result.nativeCacheId)).toBe(1); },
    });
    const temp = tray.list()[0];
    expect(temp.id).toBeLessThan(0);
    expect(card.state.trayId).toBe(temp.id);
    await card.edit('reverse');
    const edited = tray.lookup(temp.id)!.native_cache_id!;
    expect(tray.list().filter((e) => e.id >= 0)).toHaveLength(1);
    await card.apply();
    await settle();
    expect(applied).toHaveLength(1);
    expect(card.state.open).toBe(false);
    expect(tray.lookup(temp.id)).toBeUndefined();
    expect(Object.keys(card.structureBySample)).not.toContain(String(temp.id));
    expect(unloaded).toContain(edited);
    expect(unloaded).not.toContain(applied[0]);
    expect(unloaded).not.toContain(77);
    expect(sampleIds.holderCount(applied[0])).toBe(1);
  });

  it('APPLY on a tray sample puts a new first entry held by the tray and closes', async () => {
    const { card, tray, sampleIds, statuses } = rig();
    tray.update(10, { qvrsRestricted: true, artistA: 'A', morphEnabled: true });
    await card.openTray(10);
    await card.apply();
    const first = tray.list()[0];
    expect(first.name).toBe('Kick_v1.wav');
    expect(first).toMatchObject({ qvrsRestricted: true, artistA: 'A', morphEnabled: true, fullAiType: undefined });
    expect(first.native_path).toBe('/tmp/tessarine_processing_1_x.wav');
    expect(sampleIds.holderCount(first.native_cache_id!)).toBe(1);
    expect(statuses).toContain('PROCESSED');
    expect(card.state.open).toBe(false);
    void CARD_HOLDER;
  });
});

describe('rack card preview', () => {
  it('runs for the duration plus the SPACE tail when looping is off and only a duplicate SPACE is on', async () => {
    const { card, fake, tick, automation } = rig();
    await card.openTray(10);
    const dup = card.duplicate('space-original');
    if (!dup?.ok) throw new Error('refused');
    card.setModule(dup.copy.instanceId, { spaceEnabled: true });
    card.setLoop(false);
    await card.previewFx();
    expect(fake.argsOf('play_cached_audio_with_processing')[0]).toMatchObject({ sampleId: 42, volume: 80, loopAudio: false });
    tick(2_000 + SPACE_TAIL_MS - 10);
    expect(card.state.previewing).toBe(true);
    expect(automation.at(-1)).toEqual({ active: true, progress: 1 });
    tick(20);
    expect(card.state.previewing).toBe(false);
    expect(automation.at(-1)).toEqual({ active: false, progress: 0 });
  });

  it('sends every change to the playing preview and nothing when it is not playing', async () => {
    const { card, fake } = rig();
    await card.openTray(10);
    card.setBase({ heatEnabled: true });
    expect(fake.argsOf('update_processing_rack')).toHaveLength(0);
    await card.previewFx();
    card.setModule('heat-original', { heatDrive: 80 });
    const sent = fake.argsOf('update_processing_rack');
    expect(sent).toHaveLength(1);
    expect(JSON.parse(String(sent[0].settingsJson))).toMatchObject({ heatEnabled: true, heatDrive: 80 });
  });

  it('sets WIDTH\'s crossover to 500 Hz again when a sample is reopened and keeps its other settings', async () => {
    const { card, tray } = rig();
    tray.prepend({ id: 11, name: 'Snare.wav', native_path: '/tmp/b.wav' });
    await card.openTray(10);
    card.setBase({ stereoCrossover: 2400, stereoWidth: 6 });
    await card.openTray(11);
    expect(card.state.base.stereoCrossover).toBe(500);
    await card.openTray(10);
    expect(card.state.base).toMatchObject({ stereoCrossover: 500, stereoWidth: 6 });
  });
});

const preset = (name: string, chainLength = 7): RackPreset => ({
  name, chain: Array.from({ length: chainLength }, (_, i) => ({ instanceId: `heat-copy-${i}`, effect: 'heat' as const, duplicate: true })),
  baseSettings: {}, instanceSettings: {}, savedAt: 1,
});

describe('rack presets', () => {
  it('keeps damaged elements aside, cuts names to 48 and reports a damaged file', () => {
    const parsed = parsePresetsText(JSON.stringify([{ name: 'x'.repeat(60), chain: [{ effect: 'heat' }, { effect: 'nope' }] }, 3, { name: 7 }]));
    if (!parsed.ok) throw new Error(parsed.error);
    expect(parsed.presets[0].name).toHaveLength(48);
    expect(parsed.presets[0].chain).toEqual([{ instanceId: 'heat-original', effect: 'heat', duplicate: false }]);
    expect(parsed.extras).toEqual([3, { name: 7 }]);
    expect(parsePresetsText('{"a":1}').ok).toBe(false);
    expect(parsePresetsText('[{').ok).toBe(false);
  });

  it('replaces a preset of the same name ignoring case and loads at most 24 modules', () => {
    const list = withPreset([preset('BASS'), preset('air')], preset('bass'));
    expect(list.map((p) => p.name)).toEqual(['air', 'bass']);
    expect(structureFromPreset(preset('long', 30))!.chain).toHaveLength(24);
    expect(structureFromPreset(preset('empty', 0))).toBeNull();
  });

  it.each([
    ['a failed save keeps the old key', true, 'kept'],
    ['a saved migration removes the old key', false, 'removed'],
  ])('%s', async (_, saveFails, keyState) => {
    const storage = new Map([[LEGACY_PRESETS_KEY, JSON.stringify([preset('old')])]]);
    const order: string[] = [];
    const result = await loadPresets({
      load: async () => null,
      save: async () => { order.push('save'); if (saveFails) throw 'disk full'; },
      storage: { getItem: (k) => storage.get(k) ?? null, removeItem: (k) => { order.push('remove'); storage.delete(k); } },
      log: () => {},
    });
    expect(result.presets.map((p) => p.name)).toEqual(['old']);
    expect(storage.has(LEGACY_PRESETS_KEY)).toBe(keyState === 'kept');
    expect(order).toEqual(saveFails ? ['save'] : ['save', 'remove']);
  });

  it('writes the damaged elements back when a preset is saved', async () => {
    const { card, fake } = rig();
    const loaded = await loadPresets({ load: async () => JSON.stringify([{ name: 'A', chain: [] }, 'junk']), save: vi.fn(), storage: null, log: () => {} });
    expect(loaded.message).toBe('SOME PRESETS DAMAGED');
    card.presetExtras = loaded.extras;
    card.setPresets(loaded.presets);
    await card.openTray(10);
    expect(await card.savePreset('  mine  ')).toBe(true);
    const saved = JSON.parse(String(fake.argsOf('save_processing_rack_presets')[0].presetsJson));
    expect(saved.map((p: { name?: string } | string) => (typeof p === 'string' ? p : p.name))).toEqual(['A', 'mine', 'junk']);
    expect(card.state.selectedPreset).toBe('mine');
  });
});

describe('closing the rack card', () => {
  type Rig = ReturnType<typeof rig>;
  it.each([
    ['OK', (r: Rig) => r.card.close()],
    ['APPLY PROCESSING', (r: Rig) => r.card.apply()],
    ['deleting its tray entry', async (r: Rig) => { r.tray.remove(10); await settle(); }],
  ])('%s ends a looping PREVIEW FX in the engine and tells the automation it is inactive', async (_name, close) => {
    const r = rig();
    await r.card.openTray(10);
    await r.card.previewFx();
    r.tick(500);
    expect(r.automation.at(-1)).toMatchObject({ active: true });
    const stops = r.fake.argsOf('engine_stop').length;
    await close(r);
    expect(r.card.state.open).toBe(false);
    expect(r.card.state.previewing).toBe(false);
    expect(r.fake.argsOf('engine_stop')).toHaveLength(stops + 1);
    expect(r.automation.at(-1)).toEqual({ active: false, progress: 0 });
    r.tick(5_000);
    expect(r.automation.at(-1)).toEqual({ active: false, progress: 0 });
  });

  // The engine's lane is busy (the opening pitch detection), so PREVIEW FX
  // is still at one of its first steps when the card closes.
  const slowFirst = (value: unknown) => {
    let release = () => {};
    const answer = (_args: Record<string, unknown>, call: number) =>
      (call === 1 ? new Promise((resolve) => { release = () => resolve(value); }) : value);
    return { answer, release: () => release() };
  };
  const ok = (r: Rig) => r.card.close();
  const apply = (r: Rig) => r.card.apply();
  it.each([
    // the press, the step the preview waits for, the status left
    ['OK', 'init_audio_engine', ok, 'READY'],
    ['APPLY PROCESSING', 'init_audio_engine', apply, 'PROCESSED'],
    ['OK', 'cache_audio_file', ok, 'READY'],
    ['OK', 'engine_stop', ok, 'READY'],
    ['APPLY PROCESSING', 'engine_stop', apply, 'PROCESSED'],
  ])('%s while PREVIEW FX waits for its %s: the card closes and the preview never plays', async (_name, step, close, status) => {
    const slow = slowFirst(step === 'cache_audio_file' ? 77 : null);
    const r = rig({ [step]: slow.answer });
    r.tray.prepend({ id: 12, name: 'Hat.wav', native_path: '/tmp/c.wav', url: '/tmp/c.wav' });
    await r.card.openTray(step === 'cache_audio_file' ? 12 : 10);
    const preview = r.card.previewFx();
    await settle();
    await close(r);
    expect(r.card.state.open).toBe(false);
    slow.release();
    await preview;
    await settle();
    expect(r.fake.argsOf('play_cached_audio_with_processing')).toHaveLength(0);
    expect(r.card.state.previewing).toBe(false);
    expect(r.statuses.at(-1)).toBe(status);
    r.tick(500);
    expect(r.automation.filter((a) => a.active)).toEqual([]);
  });

  it('OK while a RONDELAY region preview reads its duration: nothing plays and the status returns to READY', async () => {
    let reads = 0;
    let release = () => {};
    // The opening read fails, so the preview reads the duration itself.
    const r = rig({}, {
      readWaveform: () => (++reads === 1 ? Promise.reject('busy')
        : new Promise((resolve) => { release = () => resolve({ peaks: [0.1], durationMs: 900 }); })),
    });
    await r.card.openRegion({ part: 'body', name: 'Body.wav', nativeCacheId: 77, onApply: () => {} });
    const preview = r.card.previewFx();
    await settle();
    expect([r.card.state.previewing, r.statuses.at(-1)]).toEqual([true, 'PREVIEWING...']);
    await r.card.close();
    release();
    await preview;
    await settle();
    expect(r.fake.argsOf('play_cached_audio_with_processing')).toHaveLength(0);
    expect(r.statuses.at(-1)).toBe('READY');
  });

  it.each([
    // how the card ends, whether the page spoke after the card, the status left
    ['OK', async (r: Rig) => r.card.close(), false, 'READY'],
    ['turning to another sample', async (r: Rig) => { await r.card.openTray(12); }, false, 'READY'],
    ['deleting its tray entry', async (r: Rig) => { r.tray.remove(r.card.state.trayId!); await settle(); }, false, 'READY'],
    ['OK after the page spoke', async (r: Rig) => r.card.close(), true, 'UPLOAD READY'],
  ])('%s ends the card\'s own status (page spoke: %s)', async (_name, end, pageSpoke, left) => {
    const r = rig();
    r.tray.prepend({ id: 12, name: 'Hat.wav', native_path: '/tmp/c.wav', url: '/tmp/c.wav', native_cache_id: 43 });
    await r.card.openTray(10);
    await r.card.edit('reverse');
    await r.card.undo();
    expect(r.statuses.at(-1)).toBe('UNDO');
    if (pageSpoke) r.statuses.push('UPLOAD READY');
    await end(r);
    expect(r.statuses.at(-1)).toBe(left);
    // The next card starts with what the line said, not with the last card's word.
    await r.card.openTray(12);
    expect(r.statuses.at(-1)).toBe(left);
  });

  it('without a preview, closing leaves the engine alone', async () => {
    const r = rig();
    await r.card.openTray(10);
    await r.card.close();
    expect(r.fake.argsOf('engine_stop')).toHaveLength(0);
  });
});

describe('rack workspace provider', () => {
  it('captures the open rack under its sample and restores to INIT with the stored maps and presets', async () => {
    const { createRackProvider } = await import('./rackProvider');
    const { card } = rig();
    const provider = createRackProvider(card);
    await card.openTray(10);
    card.duplicate('heat-original');
    card.setBase({ heatDrive: 66 });
    card.setLane('heat-original', 'heatMix', [{ x: 0, y: 0.1 }, { x: 1, y: 0.9 }]);
    const captured = provider.capture();
    expect((captured.rackStructureBySample['10'] as { chain: unknown[] }).chain).toHaveLength(8);
    expect((captured.processingBySample['10'] as { heatDrive: number }).heatDrive).toBe(66);
    // A workspace load happens from the FILE menu, behind the closed card.
    await card.close();
    provider.restore({ ...structuredClone(captured), rackPresets: [{ name: 'Saved', chain: [{ effect: 'space' }] }, 'junk'] });
    expect(card.state.chain).toHaveLength(7);
    expect(card.state.selectedPreset).toBe('INIT');
    expect(card.state.presets.map((p) => p.name)).toEqual(['Saved']);
    expect(provider.capture().rackPresets).toEqual([expect.objectContaining({ name: 'Saved' }), 'junk']);
    await card.openTray(10);
    expect(card.state.chain).toHaveLength(8);
    expect(card.state.base.heatDrive).toBe(66);
    expect(card.lane('heat-original', 'heatMix')).toHaveLength(2);
  });
});
