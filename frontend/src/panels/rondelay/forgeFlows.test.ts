import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { forgeTrayEntry } from './carvexExport';
import { DISCONNECT_ERROR, RONDELAY_OWNER } from '../../routing/unbind';
import { FarsteadRoute } from './farsteadRoute';
import { fakeChannel } from '../../testing/fakeChannel';
import { forgeKit } from './forgeTestKit';
import { captureForge, readForgeState, restoreForge } from './workspaceHook';
import { REGIONS, type RegionName } from './forgeState';

const folders = REGIONS.map((r) => ({ name: r, relative_path: r, files: [`/s/${r}/${r}.wav`] }));

async function loaded(regions: RegionName[] = ['transient', 'body'], script: Record<string, unknown> = {}) {
  const k = forgeKit({ scan_my_samples_root: folders, export_kilnworth_preview: '/tmp/tessarine-1/tessarine_kilnworth_1.wav', ...script });
  await k.forge.scanRoot();
  for (const r of regions) expect(await k.forge.choose(r, 'MY SAMPLES', r)).toBe(true);
  return k;
}

describe('CARVEX', () => {
  it('exports with the master pitch and the PLEXWELL effects and hands the render to the tray', async () => {
    const k = await loaded();
    k.forge.setMasterPitch(3);
    expect(await k.forge.carvex()).toBe(true);
    const args = k.fake.argsOf('export_kilnworth_preview')[0];
    expect(args).toMatchObject({ masterPitch: 3, ombraEx: 0, vrennMode: 'C', carvexFxOrder: 1, bodySampleId: k.forge.samples.id('body') });
    expect(k.renders).toEqual([{
      name: 'Kilnworth_1700000000000.wav', path: '/tmp/tessarine-1/tessarine_kilnworth_1.wav', generationMs: 1700000000000,
      sourceNames: ['transient.wav', 'body.wav'], sourceArtists: ['MY SAMPLES', 'MY SAMPLES'],
    }]);
    expect(k.statuses.at(-1)).toBe('CARVEX READY');
    expect(k.carvexDoneCount()).toBe(1);
  });

  it.each([
    ['refused without a transient', [] as RegionName[], undefined],
    ['failed in the engine', ['transient'] as RegionName[], 'Native Kilnworth WAV write failed'],
  ])('%s: an error status, no tray entry, and done all the same', async (_name, regions, failure) => {
    const k = await loaded(regions);
    if (failure) k.fake.fail('export_kilnworth_preview', failure);
    expect(await k.forge.carvex()).toBe(false);
    expect(k.renders).toEqual([]);
    expect(k.statuses.at(-1)).toBe('CARVEX ERROR');
    expect(k.carvexDoneCount()).toBe(1);
  });

  it('the tray entry is named, credited and marked as the Part says', () => {
    const render = { name: 'Kilnworth_5.wav', path: '/tmp/x.wav', generationMs: 5, sourceNames: ['A.wav'], sourceArtists: ['BAD ARTIST'] };
    expect(forgeTrayEntry(render, 9, 12345, (t) => t === 'BAD ARTIST')).toEqual({
      id: 9, name: 'TSSRN_Rondelay_12345.wav', url: '/tmp/x.wav', native_path: '/tmp/x.wav', native_cache_id: null,
      artistA: 'THE FORGE', qvrsRestricted: true, generationId: 'forge-5',
    });
  });
});

describe('swapping and region FX', () => {
  it('a swap exchanges sources, records and samples, unloads nothing and stops playback', async () => {
    const k = await loaded(['transient', 'body']);
    const [t, b] = [k.forge.samples.id('transient'), k.forge.samples.id('body')];
    await k.forge.swap('body', 'transient');
    expect(k.forge.samples.all()).toMatchObject({ transient: b, body: t });
    expect(k.forge.state.regions.transient?.name).toBe('body.wav');
    expect(k.forge.state.categories).toMatchObject({ transient: 'body', body: 'transient' });
    expect(k.unloaded()).toEqual([]);
    expect(k.fake.names().at(-1)).toBe('engine_stop');
  });

  it('FX opens the rack card on the region; APPLY gives it the processed sample and record', async () => {
    const k = await loaded(['transient', 'body']);
    const old = k.forge.samples.id('body')!;
    await k.forge.openFx('body');
    const target = k.rackTargets[0];
    expect(target.kind).toBe('region');
    if (target.kind !== 'region') return;
    expect(target.region).toMatchObject({ part: 'body', name: 'body.wav', nativeCacheId: old, holder: 'rondelay-region:body' });
    // The card hands the processed sample over before APPLY reaches the region.
    k.registry.hold(900, 'rondelay-region:body');
    await target.region.onApply({ name: 'body_PROCESSED.wav', nativePath: '/tmp/p.wav', nativeCacheId: 900, waveform: [0.3], durationMs: 250 });
    expect(k.forge.samples.id('body')).toBe(900);
    expect(k.unloaded()).toEqual([old]);
    expect(k.forge.state.regions.body).toMatchObject({
      name: 'body_PROCESSED.wav', url: '/tmp/p.wav', source_file: '/tmp/p.wav', duration_ms: 250, frames: 12000, waveform: [0.3],
    });
    expect(k.fake.argsOf('detect_kilnworth_pitch').at(-1)).toEqual({ sampleId: 900, sourceStartMs: 0 });
  });
});

describe('workspace hook', () => {
  it('captures every region audio and restores the panel from it', async () => {
    const k = await loaded(['transient', 'body', 'overtone'], {
      workspace_store_cached_audio: (a: Record<string, unknown>) => ({ assetId: `asset-${a.sampleId}`, originalName: a.originalName }),
    });
    k.forge.setParam('body', 'sat', 44);
    k.forge.setSnareMode(true);
    const { state, assetIds } = await captureForge(k.forge);
    expect(assetIds).toHaveLength(3);
    expect(k.fake.argsOf('workspace_store_cached_audio').map((a) => a.originalName)).toEqual(['transient.wav', 'body.wav', 'overtone.wav']);
    expect(state).toMatchObject({ version: 1, snareMode: true, driftleMode: false, rulerMode: 'ms' });
    expect((state.params as Record<string, Record<string, unknown>>).body).toMatchObject({ sat: 44 });
    expect((state.params as Record<string, Record<string, unknown>>).body).not.toHaveProperty('attack');

    const json = JSON.parse(JSON.stringify(state));
    const other = forgeKit({
      workspace_restore_asset: (a: Record<string, unknown>) => ({ nativeCacheId: 500 + assetIds.indexOf(String(a.assetId)), assetId: a.assetId, nativePath: `/ws/${a.assetId}.wav` }),
    });
    await restoreForge(other.forge, json);
    expect(other.fake.argsOf('workspace_restore_asset').every((a) => a.cacheInEngine === true)).toBe(true);
    expect(other.forge.samples.all()).toEqual({ transient: 500, body: 501, tail: null, overtone: 502 });
    expect(other.forge.state).toMatchObject({ snareMode: true, bodyEnabled: true, overtoneEnabled: true, mainLoop: true });
    expect(other.forge.state.params.body.sat).toBe(44);
    expect(other.forge.state.regions.body).toMatchObject({ name: 'body.wav', source_file: `/ws/${assetIds[1]}.wav` });
    expect(other.fake.argsOf('detect_kilnworth_pitch')).toHaveLength(3);
  });

  it('a region without its engine sample cannot be saved', async () => {
    const k = await loaded(['transient']);
    await k.forge.samples.clear('transient');
    await expect(captureForge(k.forge)).rejects.toBe('RONDELAY transient cannot be saved because its native audio buffer is unavailable');
  });

  it('a restore whose audio did not reach the engine fails and holds nothing', async () => {
    const k = forgeKit({ workspace_restore_asset: (a: Record<string, unknown>) => (a.assetId === 'b' ? { nativeCacheId: null, assetId: 'b', nativePath: '/x' } : { nativeCacheId: 61, assetId: a.assetId, nativePath: '/t' }) });
    const loadedRecord = { name: 'x.wav', sample_rate: 48000, frames: 10, duration_ms: 1, waveform: [] };
    await expect(restoreForge(k.forge, { regions: { transient: { assetId: 'a', loaded: loadedRecord }, body: { assetId: 'b', loaded: loadedRecord } } }))
      .rejects.toBe('RONDELAY body workspace audio could not be restored to the native engine');
    expect(k.registry.holderCount(61)).toBe(0);
    expect(k.forge.samples.all().transient).toBeNull();
  });

  it('null restores every default and releases the regions', async () => {
    const k = await loaded(['transient', 'body']);
    const ids = [k.forge.samples.id('transient'), k.forge.samples.id('body')];
    k.forge.setLoop(false);
    await restoreForge(k.forge, null);
    expect(k.unloaded().sort()).toEqual(ids.sort());
    expect(k.forge.state).toMatchObject({ mainLoop: true, transientEnabled: false, regions: { transient: null, body: null } });
  });

  it('reads only fields of the right type; a stored month pack takes this month', () => {
    const s = readForgeState({
      masterPitch: 'loud', fadeOut: Number.POSITIVE_INFINITY, transientEnd: 240, rulerMode: 'bars', mainLoop: 0,
      artists: { body: 'JANUARY PACK', tail: 7 }, params: { body: { sat: 12, hpfRes: 'x' }, tail: { width: null } },
    }, new Date(2026, 5, 1));
    expect(s).toMatchObject({ masterPitch: 0, fadeOut: 0, transientEnd: 240, rulerMode: 'beats', mainLoop: true });
    expect(s.artists).toMatchObject({ body: 'JUNE PACK', tail: 'INIT' });
    expect(s.params.body).toMatchObject({ sat: 12, hpfRes: 0 });
    expect(s.params.tail.width).toBe(0);
  });
});

describe('plug-in route of the main preview', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  function route(list: unknown[] = [{ farsteadId: 'f1', ownerId: RONDELAY_OWNER }]) {
    const fake = fakeChannel({ list_farsteads: () => list });
    let dragging = false;
    let exports = 0;
    const statuses: string[] = [];
    const r = new FarsteadRoute({
      channel: fake.channel,
      exportComposite: async () => ({ path: `/tmp/k${++exports}.wav`, name: `Kilnworth_${exports}.wav` }),
      dragging: () => dragging,
      onChange: () => {},
      log: () => {},
      setStatus: (s) => statuses.push(s),
    });
    return { fake, r, statuses, setDragging: (d: boolean) => { dragging = d; }, exports: () => exports };
  }

  it('binds the export with ownership, enables live sync, and re-exports 35 ms after a change', async () => {
    const { fake, r, setDragging } = route();
    expect(await r.connect('f1')).toBe(true);
    expect(fake.argsOf('bind_farstead_sample')[0]).toEqual({
      farsteadId: 'f1', inputPath: '/tmp/k1.wav', sampleName: 'Kilnworth_1.wav', ownerId: RONDELAY_OWNER, takeOwnership: true,
    });
    expect(fake.argsOf('set_farstead_live_sync')[0]).toEqual({ farsteadId: 'f1', enabled: true, ownerId: RONDELAY_OWNER });
    setDragging(true);
    r.changed();
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf('bind_farstead_sample')).toHaveLength(1);
    setDragging(false);
    r.changed();
    await vi.advanceTimersByTimeAsync(34);
    expect(fake.argsOf('bind_farstead_sample')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2);
    expect(fake.argsOf('bind_farstead_sample')[1]).toMatchObject({ takeOwnership: false, inputPath: '/tmp/k2.wav' });
  });

  it('ends when the instance is owned by someone else; disconnect switches sync off and unbinds', async () => {
    const list = [{ farsteadId: 'f1', ownerId: RONDELAY_OWNER }];
    const { fake, r } = route(list);
    await r.connect('f1');
    await r.disconnect();
    expect(fake.argsOf('set_farstead_live_sync').at(-1)).toEqual({ farsteadId: 'f1', enabled: false, ownerId: RONDELAY_OWNER });
    expect(fake.argsOf('unbind_farstead')).toEqual([{ farsteadId: 'f1', ownerId: RONDELAY_OWNER }]);
    expect(r.routed).toBeNull();
    await r.connect('f1');
    list[0].ownerId = 'sample-tray:4';
    await r.refreshList();
    expect(r.routed).toBeNull();
  });

  it('keeps the route and shows an error when the unbind fails for an instance it still owns', async () => {
    const { fake, r, statuses } = route();
    await r.connect('f1');
    fake.fail('unbind_farstead', 'refused');
    expect(await r.disconnect()).toBe(false);
    expect(r.routed).toBe('f1');
    expect(statuses).toEqual([DISCONNECT_ERROR]);
    fake.answer('list_farsteads', [{ farsteadId: 'f1', ownerId: 'sample-tray:2' }]);
    expect(await r.disconnect()).toBe(true);
    expect(r.routed).toBeNull();
  });

  it('restore: an unlisted instance is disconnected; a failed route could not be restored', async () => {
    const { fake, r } = route([]);
    await expect(r.restore('f9')).rejects.toBe('RONDELAY FARSTEAD is disconnected');
    fake.answer('list_farsteads', [{ farsteadId: 'f9', ownerId: null }]);
    fake.fail('bind_farstead_sample', 'refused');
    await expect(r.restore('f9')).rejects.toBe('RONDELAY FARSTEAD could not be restored');
    await expect(r.restore(null)).resolves.toBeUndefined();
  });
});
