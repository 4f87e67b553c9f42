import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../../testing/fakeChannel';
import type { FarsteadInfo } from '../../state/shellState';
import { DISCONNECT_ERROR, RONDELAY_OWNER } from '../../routing/unbind';
import { PROCESSING_OWNER, type TraySample } from '../../model/traySample';
import { LiveRoute, LIVE_UPDATE_MS, type SpectroPort } from './liveRoute';
import { readFarsteadList } from '../../routing/names';
import { followedTempo } from './tempoFollow';
import { TrayRouting, trayOwner } from './trayRouting';

const instance = (farsteadId: string, ownerId: string | null, extra: Partial<FarsteadInfo> = {}): FarsteadInfo => ({
  farsteadId, persistentId: `p-${farsteadId}`, sampleName: '', slot: 1, displayName: `FARSTEAD ${farsteadId}`, connected: true,
  lastSeenMsAgo: 0, ownerId, ...extra,
});

function trayKit(list: FarsteadInfo[], script: Record<string, unknown> = {}) {
  const fake = fakeChannel({ list_farsteads: () => list, ...script });
  const statuses: string[] = [];
  const samples: TraySample[] = [{ id: 7, name: 'Kick.wav', native_path: '/s/kick.wav' }];
  const live = {
    current: null as string | null,
    instance: () => live.current,
    switchOff: vi.fn(async () => { live.current = null; }),
  };
  const routing = new TrayRouting({
    channel: fake.channel,
    lookup: (id) => samples.find((s) => s.id === id),
    ensureCached: async () => null,
    instances: () => list,
    setStatus: (s) => statuses.push(s),
    live,
    log: () => {},
  });
  return { fake, statuses, routing, live, samples };
}

describe('tray routing', () => {
  it('binds the file with the tray owner and takes the instance from other tray samples', async () => {
    const list = [instance('f1', null)];
    const k = trayKit(list);
    k.samples.push({ id: 8, name: 'Snare.wav', native_path: '/s/snare.wav' });
    expect(await k.routing.route(8, 'f1')).toBe(true);
    expect(await k.routing.route(7, 'f1')).toBe(true);
    expect(k.fake.argsOf('bind_farstead_sample').at(-1)).toEqual({
      farsteadId: 'f1', inputPath: '/s/kick.wav', sampleName: 'Kick.wav', ownerId: 'sample-tray:7', takeOwnership: true,
    });
    expect([...k.routing.store.get().routes]).toEqual([[7, 'f1']]);
    expect(k.statuses.slice(-2)).toEqual(['LINKING FARSTEAD f1...', 'FARSTEAD f1 READY']);
  });

  it('switches a DAW LIVE route on the instance off first; a missing file is unavailable', async () => {
    const k = trayKit([instance('f1', PROCESSING_OWNER)]);
    k.live.current = 'f1';
    await k.routing.route(7, 'f1');
    expect(k.live.switchOff).toHaveBeenCalledTimes(1);
    k.samples[0].native_path = null;
    expect(await k.routing.route(7, 'f1')).toBe(false);
    expect(k.statuses.at(-1)).toBe('FARSTEAD SOURCE UNAVAILABLE');
  });

  it.each([
    { case: 'the unbind succeeds', unbind: null, listed: [instance('f1', 'sample-tray:7')], ends: true, status: 'FARSTEAD DISCONNECTED' },
    { case: 'the unbind fails and the instance is still ours', unbind: 'refused', listed: [instance('f1', 'sample-tray:7')], ends: false, status: DISCONNECT_ERROR },
    { case: 'the unbind fails and the instance is gone', unbind: 'offline', listed: [], ends: true, status: 'FARSTEAD DISCONNECTED' },
    { case: 'the unbind fails and someone else owns it', unbind: 'refused', listed: [instance('f1', RONDELAY_OWNER)], ends: true, status: 'FARSTEAD DISCONNECTED' },
    { case: 'the unbind and the listing fail', unbind: 'refused', listed: null, ends: false, status: DISCONNECT_ERROR },
  ])('DISCONNECT when $case', async ({ unbind, listed, ends, status }) => {
    const list = [instance('f1', null)];
    const k = trayKit(list);
    await k.routing.route(7, 'f1');
    if (unbind) k.fake.fail('unbind_farstead', unbind);
    if (listed === null) k.fake.fail('list_farsteads', 'no registry');
    else k.fake.answer('list_farsteads', listed);
    expect(await k.routing.disconnect(7)).toBe(ends);
    expect(k.fake.argsOf('unbind_farstead')).toEqual([{ farsteadId: 'f1', ownerId: trayOwner(7) }]);
    expect(k.routing.routeOf(7)).toBe(ends ? null : 'f1');
    expect(k.statuses.at(-1)).toBe(status);
    if (!ends) expect(k.statuses).not.toContain('FARSTEAD DISCONNECTED');
  });

  it('drops routes whose instance left or changed owner', async () => {
    const k = trayKit([instance('f1', null), instance('f2', null)]);
    k.samples.push({ id: 8, name: 'Snare.wav', native_path: '/s/snare.wav' });
    await k.routing.route(7, 'f1');
    await k.routing.route(8, 'f2');
    k.routing.listChanged([instance('f1', 'sample-tray:7'), instance('f2', PROCESSING_OWNER)]);
    expect([...k.routing.store.get().routes]).toEqual([[7, 'f1']]);
    k.routing.listChanged([]);
    expect(k.routing.store.get().routes.size).toBe(0);
  });
});

describe('DAW LIVE', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  function liveKit(script: Record<string, unknown> = {}, spectro: SpectroPort | null = null) {
    const list = [instance('f1', null), instance('f2', null)];
    const fake = fakeChannel(script);
    const statuses: string[] = [];
    const removed: string[] = [];
    const sample: TraySample = { id: 7, name: 'Kick.wav', native_path: '/s/kick.wav' };
    let json = '{"v":0}';
    const telemetry: Array<(t: unknown) => void> = [];
    const automation: unknown[] = [];
    const live = new LiveRoute({
      channel: fake.channel,
      card: {
        trayId: () => 7, shownSample: () => sample, settingsJson: () => json,
        spectralJson: (cardJson) => (spectro ? `${cardJson}+stage` : null), setPageProgress: () => {},
      },
      spectro: () => spectro,
      instances: () => list,
      trayRouteOf: (id) => (id === 7 ? 'f1' : null),
      removeTrayRoutesTo: (id) => removed.push(id),
      ensureCached: async () => null,
      // With a spectral session the steps outside the channel are recorded in its order too.
      sendLinkedModes: async () => { if (spectro) fake.calls.push({ name: 'set_farstead_pitch_mode', args: {} }); },
      stopPlayback: async () => { if (spectro) fake.calls.push({ name: 'engine_stop', args: {} }); },
      feed: { subscribe: (_id, listener) => { telemetry.push(listener as (t: unknown) => void); return () => {}; } },
      announceAutomation: (d) => automation.push(d),
      clock: () => Date.now(),
      setStatus: (s) => statuses.push(s),
      log: () => {},
    });
    return { fake, live, statuses, removed, setJson: (j: string) => { json = j; }, telemetry, automation };
  }

  it('binds as the processing owner, sends the rack and enables sync; without a choice it takes the tray route', async () => {
    const k = liveKit();
    expect(await k.live.startDawLive(null)).toBe(true);
    expect(k.fake.names()).toEqual(['bind_farstead_sample', 'update_farstead_processing', 'set_farstead_live_sync']);
    expect(k.fake.argsOf('bind_farstead_sample')[0]).toMatchObject({ farsteadId: 'f1', ownerId: PROCESSING_OWNER, takeOwnership: true });
    expect(k.fake.argsOf('update_farstead_processing')[0]).toEqual({ farsteadId: 'f1', settingsJson: '{"v":0}', ownerId: PROCESSING_OWNER });
    expect(k.removed).toEqual(['f1']);
    expect(k.live.processingMap.get('f1')).toBe(7);
    expect(k.statuses.at(-1)).toBe('FARSTEAD f1 DAW LIVE');
    expect(await k.live.startDawLive('f9')).toBe(false);
    expect(k.statuses.at(-1)).toBe('FARSTEAD OFFLINE');
  });

  it('coalesces updates: one in flight, only the newest pending one sent after it', async () => {
    let release: () => void = () => {};
    const k = liveKit();
    await k.live.startDawLive('f2');
    k.fake.answer('update_farstead_processing', () => new Promise<void>((resolve) => { release = resolve; }));
    k.live.push('{"v":1}');
    k.live.push('{"v":2}');
    await vi.advanceTimersByTimeAsync(LIVE_UPDATE_MS - 1);
    expect(k.fake.argsOf('update_farstead_processing')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(k.fake.argsOf('update_farstead_processing').at(-1)?.settingsJson).toBe('{"v":2}');
    for (let v = 3; v <= 6; v += 1) k.live.push(`{"v":${v}}`);
    await vi.advanceTimersByTimeAsync(100);
    expect(k.fake.argsOf('update_farstead_processing')).toHaveLength(2);
    release();
    await vi.advanceTimersByTimeAsync(0);
    const sent = k.fake.argsOf('update_farstead_processing').map((a) => a.settingsJson);
    expect(sent).toEqual(['{"v":0}', '{"v":2}', '{"v":6}']);
  });

  it('switching off drops the pending update and clears the instance; DISCONNECT DAW LIVE announces it', async () => {
    const k = liveKit();
    await k.live.startDawLive('f1');
    k.live.push('{"v":1}');
    await k.live.switchOff({ announce: true });
    await vi.advanceTimersByTimeAsync(100);
    expect(k.fake.argsOf('update_farstead_processing')).toHaveLength(1);
    expect(k.fake.names().slice(-2)).toEqual(['set_farstead_live_sync', 'clear_farstead_processing']);
    expect(k.fake.argsOf('set_farstead_live_sync').at(-1)).toEqual({ farsteadId: 'f1', enabled: false, ownerId: PROCESSING_OWNER });
    expect(k.live.instance).toBeNull();
    expect(k.statuses.at(-1)).toBe('DAW LIVE OFF');
  });

  it('moves the playhead from the loop phase and forgets a route taken by another owner without commands', async () => {
    const k = liveKit();
    await k.live.startDawLive('f1');
    k.telemetry[0]({ loopPhase: 0.4, playing: true, noteName: null });
    expect(k.live.store.get()).toMatchObject({ progress: 0.4, note: '—' });
    expect(k.automation.at(-1)).toEqual({ active: true, progress: 0.4, playing: true });
    const before = k.fake.calls.length;
    k.live.listChanged([instance('f1', 'sample-tray:3')]);
    expect(k.live.instance).toBeNull();
    expect(k.fake.calls.length).toBe(before);
  });

  describe('SPECTRO LIVE', () => {
    // The stage's queue runs the start with its session output.
    const session = (): SpectroPort => ({ hasSession: () => true, runLive: (start) => start(901) });
    const exportAnswer = { export_cached_audio: (a: Record<string, unknown>) => `/tmp/tessarine_spectro_${String(a.sampleId)}.wav` };

    it('binds the session output, sends the stage rack JSON, then syncs', async () => {
      const k = liveKit(exportAnswer, session());
      expect(await k.live.choose('f2')).toBe(true);
      expect(k.fake.names()).toEqual([
        'engine_stop', 'export_cached_audio', 'bind_farstead_sample', 'set_farstead_pitch_mode', 'update_farstead_processing', 'set_farstead_live_sync',
      ]);
      expect(k.fake.argsOf('export_cached_audio')).toEqual([{ sampleId: 901 }]);
      expect(k.fake.argsOf('bind_farstead_sample')).toEqual([{
        farsteadId: 'f2', inputPath: '/tmp/tessarine_spectro_901.wav', sampleName: 'Kick.wav', ownerId: PROCESSING_OWNER, takeOwnership: true,
      }]);
      expect(k.fake.argsOf('update_farstead_processing')).toEqual([{ farsteadId: 'f2', settingsJson: '{"v":0}+stage', ownerId: PROCESSING_OWNER }]);
      expect(k.fake.argsOf('set_farstead_live_sync')).toEqual([{ farsteadId: 'f2', enabled: true, ownerId: PROCESSING_OWNER }]);
      expect([k.removed, k.live.processingMap.get('f2')]).toEqual([['f2'], 7]);
      expect(k.live.store.get()).toMatchObject({ instance: 'f2', spectro: true });
      expect(k.statuses.at(-1)).toBe('FARSTEAD f2 · SPECTRO LIVE');
    });

    it('switches a live route on another instance off and waits for it before the start', async () => {
      const k = liveKit(exportAnswer, session());
      await k.live.startDawLive('f1');
      const from = k.fake.calls.length;
      expect(await k.live.choose('f2')).toBe(true);
      expect(k.fake.names().slice(from, from + 4)).toEqual(['set_farstead_live_sync', 'clear_farstead_processing', 'engine_stop', 'export_cached_audio']);
      expect(k.fake.argsOf('set_farstead_live_sync').at(-2)).toEqual({ farsteadId: 'f1', enabled: false, ownerId: PROCESSING_OWNER });
      expect(k.live.instance).toBe('f2');
    });

    it.each([
      ['before the bind', 'export_cached_audio', []],
      ['after the bind', 'update_farstead_processing', ['set_farstead_live_sync', 'clear_farstead_processing']],
      ['at the sync', 'set_farstead_live_sync', ['set_farstead_live_sync', 'clear_farstead_processing']],
    ])('a start failing %s undoes only what reached the plug-in and is not live', async (_when, failing, rollback) => {
      const k = liveKit({
        ...exportAnswer,
        [failing]: (a: Record<string, unknown>) => {
          if (a.enabled === false) return null;
          throw 'The plug-in did not answer';
        },
      }, session());
      expect(await k.live.choose('f1')).toBe(false);
      const names = k.fake.names();
      expect(names.slice(names.indexOf(failing) + 1)).toEqual(rollback);
      if (rollback.length > 0) {
        expect(k.fake.argsOf('set_farstead_live_sync').at(-1)).toEqual({ farsteadId: 'f1', enabled: false, ownerId: PROCESSING_OWNER });
        expect(k.fake.argsOf('clear_farstead_processing')).toEqual([{ farsteadId: 'f1', ownerId: PROCESSING_OWNER }]);
      }
      expect(k.live.store.get()).toMatchObject({ instance: null, spectro: false });
      expect(k.statuses.at(-1)).toBe('SPECTRO FARSTEAD ERROR');
      expect(await k.live.pushSpectral(902)).toBe(false);
    });

    it('binds each later output again without taking the instance, and updates the processing', async () => {
      const k = liveKit(exportAnswer, session());
      expect(await k.live.pushSpectral(902)).toBe(false);
      expect(k.fake.calls).toHaveLength(0);
      await k.live.choose('f1');
      for (const output of [902, 903, 904]) {
        const from = k.fake.calls.length;
        k.setJson(`{"v":${output}}`);
        expect(await k.live.pushSpectral(output)).toBe(true);
        expect(k.fake.names().slice(from)).toEqual(['export_cached_audio', 'bind_farstead_sample', 'update_farstead_processing']);
        expect(k.fake.argsOf('bind_farstead_sample').at(-1)).toEqual({
          farsteadId: 'f1', inputPath: `/tmp/tessarine_spectro_${output}.wav`, sampleName: 'Kick.wav', ownerId: PROCESSING_OWNER, takeOwnership: false,
        });
        expect(k.fake.argsOf('update_farstead_processing').at(-1)?.settingsJson).toBe(`{"v":${output}}+stage`);
      }
      k.fake.fail('bind_farstead_sample', 'gone');
      expect(await k.live.pushSpectral(905)).toBe(false);
      expect(k.live.instance).toBe('f1');
    });
  });
});

describe('plug-in values shown on the page', () => {
  it.each([
    [120.00049, 100, 120],
    [119.9996, 120, null],
    [1000, 172, 400],
    [5, 172, 20],
    [0, 172, null],
    [Number.NaN, 172, null],
    ['128', 172, null],
  ])('telemetry bpm %s over %s follows as %s', (bpm, current, expected) => {
    expect(followedTempo(bpm, current)).toBe(expected);
  });

  it('removes control characters from datagram names', () => {
    const [f] = readFarsteadList([{ farsteadId: 'f1', displayName: 'FARSTEAD\u0007 1\n', sampleName: 'Kick\u001b[31m.wav', slot: 1, connected: true, ownerId: null }]);
    expect(f.displayName).toBe('FARSTEAD 1');
    expect(f.sampleName).toBe('Kick[31m.wav');
  });
});
