import { describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { initialShellState, Shell } from '../../state/shellState';
import { afterPaidCall, balanceText } from '../../state/tokenReadout';
import { isRestrictedSample } from '../../model/restrictedArtists';
import { FiveDigitIds } from '../../model/trayNames';
import { TrayStore } from '../../model/trayStore';
import { DravelBrute, WARMUP_KEY, type DravelDeps } from './dravelBrute';
import { dnaGeometry, mutantName } from './dravelNames';
import { Envisia } from './envisia';
import { cleanQuorvaneError, envisiaErrorStatus, quorvaneErrorStatus } from './quorvaneErrors';
import { QuorvaneSuite } from './quorvaneSuite';
import { resolveRemoteAudio } from './remoteUrl';
import { installFakeCommandChannel } from '../../polling/fakeCommandChannel';
import { testTray } from '../../testing/trayFixture';
import type { CommandChannel } from '../../native/commandChannel';

const API = 'https://api.maker.test';
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('answer addresses', () => {
  it.each([
    ['/samples/previews/a.wav', '/samples/previews/a.wav'],
    ['samples/uploads/b.wav', '/samples/uploads/b.wav'],
    ['https://api.maker.test/samples/previews/c.wav?sig=1&exp=2#x', '/samples/previews/c.wav?sig=1&exp=2'],
    ['/samples/uploads/../previews/d.wav', '/samples/previews/d.wav'],
    ['  /samples/previews/e.wav ', '/samples/previews/e.wav'],
    ['//other.host/x.wav', null],
    ['https://other.host/samples/previews/x.wav', null],
    ['http://api.maker.test/samples/previews/x.wav', null],
    ['https://api.maker.test:8443/samples/previews/x.wav', null],
    ['https://user:pw@api.maker.test/samples/previews/x.wav', null],
    ['javascript:alert(1)', null],
    ['data:audio/wav;base64,UklGRg==', null],
    ['file:///etc/passwd', null],
    ['', null],
    ['/', null],
    [42, null],
  ])('%j resolves to %j', (answer, path) => {
    const resolved = resolveRemoteAudio(API, answer);
    expect(resolved?.path ?? null).toBe(path);
    if (resolved) expect(resolved.href).toBe(`${API}${path}`);
  });
});

describe('resampling error line', () => {
  it.each([
    ['Error: Invalid args for apply_quorvane_resampling: prompt is too long', 'prompt is too long'],
    ['Invalid args `mode`:   unknown mode ', 'unknown mode'],
    ['Error:   Quorvane failed (503): busy', 'Quorvane failed (503): busy'],
    ['Quorvane failed: Invalid args inside', 'Quorvane failed: Invalid args inside'],
    ['Error: ', ''],
    ['', ''],
  ])('%j cleans to %j', (raw, clean) => {
    expect(cleanQuorvaneError(raw)).toBe(clean);
    expect(quorvaneErrorStatus(raw)).toBe(clean === '' ? 'QVRS ERROR' : `QVRS ERROR: ${clean}`);
  });

  it('keeps the first 96 characters of a long reason', () => {
    expect(quorvaneErrorStatus(`Error: ${'x'.repeat(200)}`)).toBe(`QVRS ERROR: ${'x'.repeat(96)}`);
  });

  it.each([
    ['ENVISIA failed (402 Payment Required): ', 'TOKEN BALANCE :('],
    ['Insufficient balance: you need more Tokens', 'TOKEN BALANCE :('],
    ['ENVISIA failed (500): token store down', 'ENVISIA ERROR'],
  ])('ENVISIA %j shows %j', (raw, status) => {
    expect(envisiaErrorStatus(raw)).toBe(status);
  });
});

describe('restricted artists and names', () => {
  it.each([
    [{ name: 'TSSRN_bass.wav' }, false],
    [{ name: 'TSSRN_bass.wav', qvrsRestricted: true }, true],
    [{ name: 'x.wav', artistA: 'NOVA__KESTREL' }, true],
    [{ name: 'x.wav', artistB: '  The-Ashgrove   Collective ' }, true],
    [{ name: 'nova-kestrel_loop.wav' }, true],
    [{ name: 'x.wav', stems: { bass: { source_name: 'Nova Kestrel Bass 03.wav' } } }, true],
    [{ name: 'x.wav', artistA: 'novakestrel' }, false],
  ])('%j restricted %s', (fields, restricted) => {
    expect(isRestrictedSample({ id: 1, ...fields })).toBe(restricted);
  });

  it('turns every remodel mark into _MUTANT whatever its case', () => {
    expect(mutantName('bass_remodel_x_REMODEL.wav')).toBe('bass_MUTANT_x_MUTANT.wav');
  });

  it('draws the strands about the middle, wider for louder DNA, a rung every third point', () => {
    const quiet = dnaGeometry(new Array(16).fill(0));
    const loud = dnaGeometry(new Array(16).fill(1));
    expect(loud.rungs.map((r) => r.opacity)).toEqual(new Array(6).fill(0.73));
    const spread = (g: typeof quiet) => Math.max(...g.rungs.map((r) => Math.abs(r.y2 - r.y1)));
    expect(spread(loud)).toBeGreaterThan(spread(quiet) * 3);
    for (const r of loud.rungs) expect((r.y1 + r.y2) / 2).toBeCloseTo(37.5);
  });
});

// A panel on a scripted channel with the real registry and the real tray.
function dravelRig(script: Parameters<typeof fakeChannel>[0] = {}) {
  const fake = fakeChannel({
    desktop_maker_api_base: API,
    init_audio_engine: null,
    engine_stop: null,
    ...script,
  });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  const logs: string[] = [];
  const tray = new TrayStore({ channel: fake.channel, sampleIds, log: (m) => logs.push(m), now: () => 5000 });
  const session = new Map<string, string>();
  const statuses: string[] = [];
  const deps: DravelDeps = {
    channel: fake.channel,
    sampleIds,
    apiBase: async () => API,
    openDialog: async () => '/home/me/My Bass.wav',
    readWaveform: async (input) => ({ peaks: new Array(input.points).fill(0).map((_, i) => (i % 4) - 2), durationMs: 1000, spectrogram: null }),
    postJson: vi.fn(async () => ({ url: '/samples/previews/morph.wav', name: 'm.wav' })),
    addToTray: (sample) => tray.prepend(sample),
    nextTrayId: () => tray.nextTrayId(),
    fiveDigitIds: new FiveDigitIds(() => 0.5),
    afterPaidCall: async () => {},
    announceExternalPlayback: () => {},
    session: { getItem: (k) => session.get(k) ?? null, setItem: (k, v) => void session.set(k, v) },
    setStatus: (s) => statuses.push(s),
    log: (m, d) => logs.push(`${m} ${d}`),
    now: () => 777,
    setTimer: () => () => {},
  };
  return { panel: new DravelBrute(deps), fake, sampleIds, unloaded, tray, logs, statuses, session, deps };
}

let renders = 0;
const render = () => {
  renders += 1;
  return { name: `dravel_${renders}.wav`, url: `https://api.maker.test/samples/previews/r${renders}.wav`, dna: [0, 0.5, 1], tokenBalance: 40 };
};
let engineIds = 100;
const cacheRemote = (args: Record<string, unknown>) => ({ nativePath: `/tmp/tessarine_dravel_${String(args.sourceUrl).split('/').pop()}`, nativeCacheId: ++engineIds });

describe('DRAVEL BRUTE panel', () => {
  it('CARVEX sends the checked path, holds the cached sample and draws the DNA', async () => {
    const { panel, fake, sampleIds } = dravelRig({ render_dravel_brute: render, cache_dravel_remote_audio: cacheRemote });
    expect(await panel.carvex('A')).toBe(true);
    const [cacheArgs] = fake.argsOf('cache_dravel_remote_audio');
    expect(cacheArgs.sourceUrl).toMatch(/^\/samples\/previews\/r\d+\.wav$/);
    expect(cacheArgs.preferredName).toMatch(/\.wav$/);
    const a = panel.state.A;
    expect(a).toMatchObject({ loaded: true, dna: [0, 0.5, 1], localPath: null });
    expect(a.remote?.href).toBe(`${API}${cacheArgs.sourceUrl}`);
    expect(sampleIds.holderCount(a.cacheId!)).toBe(1);
  });

  it('refuses a render whose address leaves the API host and sends nothing on', async () => {
    const { panel, fake } = dravelRig({ render_dravel_brute: { name: 'x.wav', url: '//evil.test/x.wav', dna: [] } });
    expect(await panel.carvex('B')).toBe(false);
    expect(panel.state.B.loaded).toBe(false);
    expect(fake.names()).not.toContain('cache_dravel_remote_audio');
  });

  it('TRAY shares the side audio with the tray: a new CARVEX keeps the tray entry, deleting it keeps the side', async () => {
    const { panel, tray, unloaded } = dravelRig({ render_dravel_brute: render, cache_dravel_remote_audio: cacheRemote });
    await panel.carvex('A');
    const first = panel.state.A.cacheId!;
    const entry = await panel.toTray('A');
    expect(entry).toMatchObject({ native_cache_id: first, artistA: 'DRAVEL BRUTE', generationId: 'dravel-brute-a-777' });
    expect(entry!.name).toMatch(/^TSSRN_Dravelbrute_\d{5}\.wav$/);
    await panel.carvex('A');
    await settle();
    expect(unloaded).not.toContain(first);
    expect(tray.lookup(entry!.id)?.native_cache_id).toBe(first);

    // The other way round: the tray lets go, the side keeps playing.
    const second = panel.state.A.cacheId!;
    const again = await panel.toTray('A');
    tray.remove(again!.id);
    await settle();
    expect(unloaded).not.toContain(second);
    tray.remove(entry!.id);
    await settle();
    expect(unloaded).toEqual([first]);
  });

  it('a LOAD whose publish fails plays locally, cannot mutate, and morphs in the engine', async () => {
    const { panel, fake, deps } = dravelRig({
      render_dravel_brute: render, cache_dravel_remote_audio: cacheRemote,
      cache_audio_file: 55, export_cached_audio: (args: Record<string, unknown>) => `/tmp/tessarine_export_${String(args.sampleId)}.wav`,
      create_dravel_cqt_morph: 77, play_cached_audio: null,
    });
    fake.fail('publish_dravel_source', 'Dravel LOAD source publish failed (500): ');
    fake.fail('publish_cached_dravel_source', 'offline');
    expect(await panel.load('B')).toBe(true);
    expect(panel.state.B).toMatchObject({ loaded: true, name: 'My Bass.wav', remote: null, cacheId: 55, localPath: '/home/me/My Bass.wav' });
    expect(panel.state.B.dna.length).toBe(64);
    expect(Math.max(...panel.state.B.dna)).toBe(1);

    panel.chooseMutantSource('B');
    expect(panel.sourceRemote('B')).toBeNull();
    expect(await panel.mutate()).toBe(false);
    expect(fake.names()).not.toContain('remodel_dravel_brute');

    await panel.togglePlay('B');
    expect(fake.argsOf('play_cached_audio')[0]).toEqual({ sampleId: 55, pitchSemitones: 0, volume: 100 });

    await panel.carvex('A');
    expect(await panel.createMorph()).toBe(true);
    expect(fake.argsOf('create_dravel_cqt_morph')[0]).toEqual({ sampleAId: panel.state.A.cacheId, sampleBId: 55, blendPercent: 50 });
    expect(panel.state.morph).toMatchObject({ loaded: true, name: 'DRAVEL_CQT_MORPH_50.wav', cacheId: 77, remote: null });
    expect(deps.postJson).not.toHaveBeenCalled();
  });

  it('a remote-only morph plays in the engine: fetched once by the desktop with its signed query, held by the morph', async () => {
    const { panel, fake, deps, sampleIds, unloaded } = dravelRig({ render_dravel_brute: render, play_cached_audio: null });
    fake.fail('cache_dravel_remote_audio', 'Dravel Brute desktop audio retrieval failed (404 Not Found): ');
    await panel.carvex('A');
    await panel.carvex('B');
    expect([panel.state.A.cacheId, panel.state.B.cacheId]).toEqual([null, null]);
    vi.mocked(deps.postJson).mockResolvedValueOnce({ url: '/samples/uploads/morph.wav?sig=a1&exp=9', name: 'm.wav' });
    expect(await panel.createMorph()).toBe(true);
    expect(panel.state.morph).toMatchObject({ cacheId: null, remote: { path: '/samples/uploads/morph.wav?sig=a1&exp=9' } });

    // The desktop cannot fetch it: nothing plays, the button returns.
    await panel.togglePlay('MORPH');
    expect(fake.names()).not.toContain('play_cached_audio');
    expect(panel.state.playing).toBeNull();

    fake.answer('cache_dravel_remote_audio', cacheRemote);
    await panel.togglePlay('MORPH');
    expect(fake.argsOf('cache_dravel_remote_audio').at(-1)).toEqual({ sourceUrl: '/samples/uploads/morph.wav?sig=a1&exp=9', preferredName: 'm.wav' });
    const id = panel.state.morph.cacheId!;
    expect(fake.argsOf('play_cached_audio')).toEqual([{ sampleId: id, pitchSemitones: 0, volume: 100 }]);
    expect(panel.state.playing).toBe('MORPH');
    expect(sampleIds.holderCount(id)).toBe(1);
    await panel.togglePlay('MORPH');
    expect(panel.state.playing).toBeNull();
    const fetches = fake.argsOf('cache_dravel_remote_audio').length;
    await panel.togglePlay('MORPH');
    expect(fake.argsOf('cache_dravel_remote_audio')).toHaveLength(fetches);
    expect(fake.argsOf('play_cached_audio')).toHaveLength(2);

    // A new morph stops the one playing in the engine and lets its sample go.
    const stops = fake.argsOf('engine_stop').length;
    await panel.createMorph();
    await settle();
    expect(fake.argsOf('engine_stop').length).toBeGreaterThan(stops);
    expect(unloaded).toContain(id);
  });

  it('MUTATE shows the warm-up notice once, sends the four controls and hands a REMODEL to the tray', async () => {
    const { panel, fake, tray, session } = dravelRig({
      render_dravel_brute: render, cache_dravel_remote_audio: cacheRemote,
      remodel_dravel_brute: { name: 'bass_remodel.wav', url: '/samples/previews/mut.wav', tokenBalance: 20 },
    });
    await panel.carvex('A');
    panel.chooseMutantSource('A');
    panel.setMutantControl('movement', 30);
    expect(await panel.mutate()).toBe(true);
    expect(session.get(WARMUP_KEY)).toBe('seen');
    expect(panel.state.warmupNotice).toBe(true);
    expect(fake.argsOf('remodel_dravel_brute')[0]).toEqual({
      sourceUrl: panel.state.A.remote!.path, tone: 100, length: 100, character: 100, complexity: 30,
    });
    expect(panel.state.mutant.name).toBe('bass_MUTANT.wav');
    expect(tray.list()[0].name).toMatch(/^TSSRN_Dravelbrute_\d{5}_Remodel\.wav$/);
    panel.closeWarmupNotice();
    await panel.mutate();
    expect(panel.state.warmupNotice).toBe(false);
  });
});

describe('QUORVANE suite', () => {
  function suiteRig(script: Parameters<typeof fakeChannel>[0]) {
    const fake = fakeChannel(script);
    const source = { id: 10, name: 'TSSRN_Bass_v2.wav', native_path: '/tmp/bass.wav', native_cache_id: 9, artistA: 'LOCAL', aiRegions: [] };
    const tray = [source as Record<string, unknown> & { id: number; name: string }];
    const statuses: string[] = [];
    const opened: number[] = [];
    const played: number[] = [];
    const suite = new QuorvaneSuite({
      channel: fake.channel,
      lookup: (id) => tray.find((s) => s.id === id),
      cachePath: async () => 321,
      release: () => {},
      addToTray: (s) => void tray.unshift(s),
      trayIdNow: () => 1_000_000,
      random: () => 0.25,
      afterPaidCall: async () => {},
      playInTray: (id) => void played.push(id),
      openRackCard: (id) => void opened.push(id),
      setStatus: (s) => statuses.push(s),
    });
    return { suite, fake, tray, statuses, opened, played, source };
  }

  it('UNDO after APPLY returns to the origin and REDO to the result', async () => {
    const { suite, fake, statuses, source, played } = suiteRig({
      apply_quorvane_resampling: { name: 'x', nativePath: '/tmp/tessarine_q.wav', tokenBalance: 5 },
    });
    expect(suite.open(10)).toBe(true);
    expect(suite.canUndo()).toBe(false);
    suite.choose('remodel');
    suite.setRemodelAmount(7);
    const result = await suite.apply();
    expect(fake.argsOf('apply_quorvane_resampling')[0]).toEqual({
      inputPath: '/tmp/bass.wav', sourceCacheId: 9, sourceSample: source, mode: 'remodel', prompt: '',
      remodelAmount: 7, transmutaMode: 'relative',
    });
    expect(result).toMatchObject({
      id: 1_025_000, name: 'TSSRN_Bass_Remodel_v3.wav', native_path: '/tmp/tessarine_q.wav', native_cache_id: 321,
      fullAiType: 'remodel', artistA: 'LOCAL', aiRegions: [],
    });
    expect(statuses).toEqual(['AI REMODELING...', 'AI REMODELED']);
    expect(played).toEqual([]);
    expect(suite.state.history?.current).toBe(result);
    suite.undo();
    expect(suite.state.history?.current).toBe(source);
    expect(suite.canRedo()).toBe(true);
    suite.redo();
    expect(suite.state.history?.current).toBe(result);
    expect(suite.canRedo()).toBe(false);
  });

  it('a region result marks its part, closes the suite and opens the rack card on it, playing it', async () => {
    const { suite, fake, opened, played } = suiteRig({ apply_quorvane_resampling: { name: 'x', nativePath: '/tmp/tessarine_r.wav' } });
    suite.open(10, { sampleId: 9, startRatio: 0.25, endRatio: 0.5 });
    suite.choose('reenvisia');
    suite.setPrompt('darker, like a memory');
    suite.setTransmutaMode('unrelative');
    const result = await suite.apply();
    expect(fake.argsOf('apply_quorvane_resampling')[0]).toMatchObject({
      mode: 'reenvisia', prompt: 'darker, like a memory', remodelAmount: 0, transmutaMode: 'unrelative', startRatio: 0.25, endRatio: 0.5,
    });
    expect(result?.fullAiType).toBeUndefined();
    expect(result?.aiRegions).toEqual([{ startRatio: 0.25, endRatio: 0.5, type: 'transmuta' }]);
    expect(suite.state.open).toBe(false);
    expect(opened).toEqual([result!.id]);
    expect(played).toEqual([result!.id]);
  });

  // The suite on the page's real tray playback, as the page wires it, with an
  // engine whose play answers only when the test lets it.
  function suiteOnTray() {
    const target: Record<string, unknown> = {};
    const channelFake = installFakeCommandChannel(target);
    const bridge = target.__TESSARINE__ as { invoke: (n: string, a?: Record<string, unknown>) => Promise<unknown> };
    const channel: CommandChannel = async <T,>(name: string, args: Record<string, unknown> = {}) =>
      (await bridge.invoke(name, args)) as T;
    for (const name of ['init_audio_engine', 'engine_stop', 'play_cached_audio']) channelFake.answer(name, () => null);
    channelFake.answer('cache_audio_file', () => 321);
    channelFake.answer('apply_quorvane_resampling', () => ({ name: 'x', nativePath: '/tmp/tessarine_r.wav' }));
    const sampleIds = new SampleIdRegistry(async () => {});
    const tray = testTray(channel, sampleIds);
    tray.store.prepend({ id: 10, name: 'TSSRN_Bass_v2.wav', native_path: '/tmp/bass.wav', native_cache_id: 9, artistA: 'LOCAL' });
    const suite = new QuorvaneSuite({
      channel,
      lookup: (id) => tray.store.lookup(id),
      cachePath: (path, holder) => tray.store.cachePath(path, holder),
      release: (id, holder) => void sampleIds.release(id, holder),
      addToTray: (s) => tray.store.prepend(s),
      trayIdNow: () => 1_000_000,
      random: () => 0.25,
      afterPaidCall: async () => {},
      playInTray: (id, options) => void tray.playback.toggle(id, options),
      openRackCard: () => {},
      // One status line for the suite and the tray, as on the page.
      setStatus: (status) => void tray.statuses.push(status),
    });
    const flush = async () => { for (let i = 0; i < 20; i += 1) await Promise.resolve(); };
    return { suite, tray, fake: channelFake, flush };
  }

  it('a region result the rack card opens on reads as playing exactly while its sound plays', async () => {
    const { suite, tray, fake, flush } = suiteOnTray();
    fake.hold('play_cached_audio');
    suite.open(10, { sampleId: 9, startRatio: 0.25, endRatio: 0.5 });
    suite.choose('remodel');
    const result = (await suite.apply())!;
    await flush();
    // Pressed while its start is still running: the mark and the start end.
    expect(fake.held('play_cached_audio').map((h) => h.args)).toEqual([{ sampleId: 321, pitchSemitones: 0, volume: 80 }]);
    expect(tray.playback.snapshot().playingId).toBe(result.id);
    await tray.playback.toggle(result.id);
    expect(tray.playback.snapshot().playingId).toBeNull();
    fake.release('play_cached_audio');
    await flush();
    expect(tray.playback.snapshot().playingId).toBeNull();
    expect(tray.frames.pending()).toBe(0);

    // The next press plays it; the mark ends with the sound.
    fake.answer('play_cached_audio', () => null);
    await tray.playback.toggle(result.id);
    await flush();
    expect(fake.callsOf('play_cached_audio')).toHaveLength(2);
    expect(tray.playback.snapshot()).toMatchObject({ playingId: result.id, native: true });
    tray.clock.now = 1000;
    tray.frames.step(1000);
    expect(tray.playback.snapshot().playingId).toBeNull();
  });

  it.each([
    ['remodel', 'AI REMODELED'],
    ['reenvisia', 'AI REENVISIAD'],
  ] as const)('a region %s ends with the suite\'s status while the tray plays its result', async (view, status) => {
    const { suite, tray, flush } = suiteOnTray();
    suite.open(10, { sampleId: 9, startRatio: 0.25, endRatio: 0.5 });
    suite.choose(view);
    const result = (await suite.apply())!;
    await flush();
    expect(tray.playback.snapshot().playingId).toBe(result.id);
    expect(tray.statuses.at(-1)).toBe(status);
    tray.clock.now = 1000;
    tray.frames.step(1000);
    expect(tray.playback.snapshot().playingId).toBeNull();
    expect(tray.statuses.at(-1)).toBe(status);
  });

  it('a region result played to its end leaves the entry ready to play again', async () => {
    const { suite, tray, fake, flush } = suiteOnTray();
    suite.open(10, { sampleId: 9, startRatio: 0.25, endRatio: 0.5 });
    suite.choose('remodel');
    const result = (await suite.apply())!;
    await flush();
    expect(fake.callsOf('play_cached_audio')).toEqual([{ sampleId: 321, pitchSemitones: 0, volume: 80 }]);
    expect(tray.playback.snapshot().playingId).toBe(result.id);
    tray.clock.now = 1000;
    tray.frames.step(1000);
    expect(tray.playback.snapshot().playingId).toBeNull();
    await tray.playback.toggle(result.id);
    await flush();
    expect(fake.callsOf('play_cached_audio')).toHaveLength(2);
  });

  it('shows the cleaned failure and refuses restricted samples', async () => {
    const { suite, fake, statuses, tray } = suiteRig({});
    fake.fail('apply_quorvane_resampling', 'Error: Invalid args for command: amount out of range');
    suite.open(10);
    suite.choose('remodel');
    expect(await suite.apply()).toBeNull();
    expect(statuses.at(-1)).toBe('QVRS ERROR: amount out of range');
    tray.push({ id: 11, name: 'x.wav', artistA: 'Nova Kestrel' });
    expect(suite.open(11)).toBe(false);
  });
});

describe('ENVISIA and the token readout', () => {
  it('a prompt becomes a tray entry and a numeric balance moves the readout', async () => {
    const fake = fakeChannel({ generate_envisia_sound: { name: 'Rain_On_Tin_v1.wav', nativePath: '/tmp/tessarine_envisia_1.wav', tokenBalance: 31 } });
    const shell = new Shell(initialShellState());
    const added: unknown[] = [];
    const envisia = new Envisia({
      channel: fake.channel, cachePath: async () => 12, release: () => {}, addToTray: (s) => void added.push(s),
      nextTrayId: () => 1, afterPaidCall: (answer) => afterPaidCall(fake.channel, shell, answer), setStatus: shell.setStatus, log: () => {},
    });
    envisia.open();
    envisia.setPrompt('   ');
    expect(envisia.canGenerate()).toBe(false);
    envisia.setPrompt('  rain on tin  ');
    await envisia.generate();
    expect(fake.argsOf('generate_envisia_sound')[0]).toEqual({ prompt: 'rain on tin', duration: 8 });
    expect(added).toEqual([expect.objectContaining({ name: 'Rain_On_Tin.wav', artistA: 'ENVISIA', artistB: '', morphEnabled: false, native_cache_id: 12 })]);
    expect(shell.state.status).toBe('ENVISIAD');
    expect(envisia.state.open).toBe(false);
    await settle();
    expect(balanceText(shell.state.tokenBalance)).toBe('31');
    expect(fake.names()).not.toContain('desktop_token_balance');
  });

  it('a paid call without a balance asks the wallet; a failed ask shows no balance', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = fakeChannel({ desktop_token_balance: { balance: 9, free_balance: 1, paid_balance: 8 } });
    const shell = new Shell(initialShellState());
    await afterPaidCall(fake.channel, shell, { name: 'x', tokenBalance: null });
    expect(balanceText(shell.state.tokenBalance)).toBe('9');
    fake.fail('desktop_token_balance', 'offline');
    await afterPaidCall(fake.channel, shell);
    expect(balanceText(shell.state.tokenBalance)).toBe('—');
    expect(warn).toHaveBeenCalledWith('Token balance refresh failed:', 'offline');
    warn.mockRestore();
  });
});

describe('panel holds', () => {
  it('dispose lets every panel hold go', async () => {
    const { panel, sampleIds } = dravelRig({ render_dravel_brute: render, cache_dravel_remote_audio: cacheRemote });
    await panel.carvex('A');
    const id = panel.state.A.cacheId!;
    await panel.dispose();
    expect(sampleIds.holderCount(id)).toBe(0);
  });
});
