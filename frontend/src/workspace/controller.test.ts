// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../native/sampleIds';
import { initialShellState, Shell, type FarsteadInfo } from '../state/shellState';
import type { TraySample } from '../model/traySample';
import { fakeChannel } from '../testing/fakeChannel';
import type { ConfirmRequest } from '../state/dialogs';
import { RONDELAY_NOT_READY, saveNeedsName, WorkspaceController } from './controller';
import { memoryFarstead, memoryPlexwell, memoryRack, type WorkspaceProviders } from './hooks';
import { testTray } from '../testing/trayFixture';

function fixture(script: Record<string, unknown> = {}) {
  localStorage.clear();
  const fake = fakeChannel({
    workspace_list: [],
    workspace_storage_stats: { workspaceCount: 1, assetCount: 2, storedAssetBytes: 3 },
    workspace_save: (a: Record<string, unknown>) => ({ id: a.workspaceId ?? 'ws-1', name: a.name, assetCount: 0 }),
    workspace_import_local_asset: (a: Record<string, unknown>) => ({ assetId: `imp:${a.inputPath}` }),
    workspace_promote_cached_asset: (a: Record<string, unknown>) => ({ assetId: `pro:${a.cacheUri}` }),
    workspace_restore_asset: (a: Record<string, unknown>, n: number) => ({
      assetId: a.assetId, nativePath: `/restored/${a.assetId}`, nativeCacheId: a.cacheInEngine ? 100 + n : null,
    }),
    list_farsteads: [],
    clone_cached_audio_for_rondelay: (a: Record<string, unknown>) => ({ nativeCacheId: 500 + (a.sampleId as number) }),
    ...script,
  });
  const shell = new Shell(initialShellState());
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  const rondelay = {
    capture: vi.fn(async () => ({ state: { mainLoop: true }, assetIds: ['rr', 'imp:/a.wav'] })),
    restore: vi.fn(async (_state: Record<string, unknown> | null) => {}),
    restoreRouting: vi.fn(async (_id: string | null) => {}),
  };
  const providers: WorkspaceProviders = {
    rondelay, tray: testTray(fake.channel, sampleIds).provider, rack: memoryRack(), farstead: memoryFarstead(),
    plexwell: memoryPlexwell(sampleIds),
  };
  const alert = vi.fn();
  const confirm = vi.fn(async (_request: ConfirmRequest) => true);
  const controller = new WorkspaceController({
    channel: fake.channel, shell, providers: () => providers, sampleIds, alert, confirm, now: () => 1234,
    monthLabel: () => 'DECEMBER PACK',
  });
  return { fake, shell, providers, rondelay, alert, confirm, controller, sampleIds, unloaded };
}

const traySamples = (): TraySample[] => [
  {
    id: 2, name: 'two.wav', url: '/a.wav', native_path: '/a.wav', native_cache_id: 7,
    stems: { bass: { source_name: 'bass src.wav', nativePath: '/b.wav', pendingFile: '/bp.wav' }, kick: { gain: 1 } },
  },
  { id: 1, name: 'one.wav', native_path: 'tessarine-cache://' + 'a'.repeat(64) },
  { id: 0, name: 'web only', url: 'https://example.invalid/x.wav' },
];

describe('workspace save', () => {
  it('asks for a name on a first save and for SAVE AS only', () => {
    expect(saveNeedsName(false, null)).toBe(true);
    expect(saveNeedsName(false, 'ws')).toBe(false);
    expect(saveNeedsName(true, 'ws')).toBe(true);
  });

  it('stores the tray in order, captures RONDELAY, and saves the union of asset ids', async () => {
    const f = fixture();
    f.providers.tray.replace(traySamples(), 1);
    f.shell.chooseModule('dravel');
    f.shell.setSkin('aztec');
    expect(await f.controller.save('  MY SESSION  ', false)).toBe(true);

    expect(f.fake.names()).toEqual([
      'workspace_import_local_asset', 'workspace_import_local_asset', 'workspace_import_local_asset',
      'workspace_promote_cached_asset', 'workspace_save', 'workspace_list', 'workspace_storage_stats',
    ]);
    expect(f.fake.argsOf('workspace_import_local_asset')).toEqual([
      { inputPath: '/a.wav', originalName: 'two.wav' },
      { inputPath: '/b.wav', originalName: 'bass src.wav' },
      { inputPath: '/bp.wav', originalName: 'two.wav_bass_pending.wav' },
    ]);
    const [save] = f.fake.argsOf('workspace_save');
    expect(save).toMatchObject({ workspaceId: null, name: 'MY SESSION' });
    expect(save.assetIds).toEqual(['imp:/a.wav', 'imp:/b.wav', 'imp:/bp.wav', `pro:tessarine-cache://${'a'.repeat(64)}`, 'rr']);
    const doc = JSON.parse(save.stateJson as string);
    expect(doc).toMatchObject({ version: 3, savedAt: 1234, skin: 'aztec', activeCoreModule: 'dravel', trayPage: 1, rondelay: { mainLoop: true } });
    expect(doc.samples[0]).toEqual({
      sample: { id: 2, name: 'two.wav', url: '/a.wav', stems: { bass: { source_name: 'bass src.wav' }, kick: { gain: 1 } } },
      assetId: 'imp:/a.wav', assetName: 'two.wav',
      stemAssets: { bass: { nativePathAssetId: 'imp:/b.wav', nativePathName: 'bass src.wav', pendingFileAssetId: 'imp:/bp.wav', pendingFileName: 'two.wav_bass_pending.wav' } },
    });
    expect(doc.samples[2]).toEqual({ sample: traySamples()[2], stemAssets: {} });
    expect(f.shell.state.workspace).toEqual({ id: 'ws-1', name: 'MY SESSION' });
    expect(f.shell.state.status).toBe('WORKSPACE SAVED — MY SESSION');
    expect(f.shell.state.busy).toBe(false);
  });

  it('saves again under the current id, and SAVE AS makes a new workspace', async () => {
    const f = fixture();
    f.shell.setWorkspace('ws-9', 'OLD');
    await f.controller.save('OLD', false);
    await f.controller.save('COPY', true);
    expect(f.fake.argsOf('workspace_save').map((a) => a.workspaceId)).toEqual(['ws-9', null]);
  });

  it('skips a failed layer store but fails on a failed main store, changing nothing', async () => {
    const f = fixture({
      workspace_import_local_asset: (a: Record<string, unknown>) => {
        if (a.inputPath === '/b.wav') throw 'layer gone';
        return { assetId: `imp:${a.inputPath}` };
      },
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    f.providers.tray.replace(traySamples().slice(0, 1), 0);
    expect(await f.controller.save('A', false)).toBe(true);
    expect(warn).toHaveBeenCalledWith('[WORKSPACE] Could not persist stem native path for bass:', 'layer gone');
    warn.mockRestore();

    f.fake.fail('workspace_promote_cached_asset', 'This cached sample is no longer available.');
    f.providers.tray.replace(traySamples().slice(1, 2), 0);
    expect(await f.controller.save('B', false)).toBe(false);
    expect(f.shell.state.status).toBe('WORKSPACE SAVE FAILED');
    expect(f.alert).toHaveBeenLastCalledWith('Workspace save failed:\n\nThis cached sample is no longer available.');
    expect(f.shell.state.workspace.name).toBe('A');
  });

  it('fails before anything is stored while RONDELAY has no hook, and ignores a blank name', async () => {
    const f = fixture();
    f.providers.rondelay = null;
    f.providers.tray.replace(traySamples(), 0);
    expect(await f.controller.save('   ', false)).toBe(false);
    expect(f.fake.calls).toEqual([]);
    expect(await f.controller.save('X', false)).toBe(false);
    expect(f.fake.calls).toEqual([]);
    expect(f.alert).toHaveBeenCalledWith(`Workspace save failed:\n\n${RONDELAY_NOT_READY}`);
  });
});

function savedDocument(over: Record<string, unknown> = {}) {
  return {
    version: 3, farsteadConfigurations: [{ id: 'c1', slot: 1 }], selectedFarsteadConfigurationId: 'c1', savedAt: 1,
    skin: 'alien', activeCoreModule: 'classic', previewVolume: 0.5, bpm: 140, rondelay: { mainLoop: false },
    artistA: 'JULY PACK', blend: 20, morphRate: '1/8', manualMorphSourceAId: 2, manualMorphSourceBId: 99,
    samples: [
      {
        sample: { id: 2, name: 'two.wav', stems: { bass: { source_name: 'b.wav' }, kick: {} } }, assetId: 'A1', assetName: 'two.wav',
        stemAssets: { bass: { nativePathAssetId: 'S1', pendingFileAssetId: 'P1', pendingFileName: 'pend.wav' } },
      },
    ],
    processingBySample: { 2: { heatEnabled: true } }, rackStructureBySample: { 2: { chain: [], selectedPreset: 'INIT' } },
    effectChain: [{ instanceId: 'heat-copy-1', effect: 'heat', duplicate: true }], selectedRackPreset: 'LOUD',
    trayPage: 0, showSpectralGrid: true,
    ...over,
  };
}

describe('workspace load', () => {
  const loadScript = (doc: unknown, instances: FarsteadInfo[] = []) => ({
    workspace_load: { id: 'ws-2', name: 'LOADED', stateJson: JSON.stringify(doc), assetIds: [] },
    list_farsteads: instances,
  });

  it('quiets the plug-ins, restores the tray, the panels and the settings, in order', async () => {
    const owned = (id: string, ownerId: string | null) => ({
      farsteadId: id, persistentId: id, sampleName: '', slot: 1, displayName: id, connected: true, lastSeenMsAgo: 0, ownerId,
    });
    const f = fixture(loadScript(savedDocument(), [
      owned('f1', 'sample-tray:17'), owned('f2', 'processing-modal'), owned('f3', 'rondelay-main-preview'), owned('f4', null),
    ]));
    const order: string[] = [];
    const farstead = f.providers.farstead;
    farstead.quiet = async () => { order.push('quiet'); };
    f.rondelay.restoreRouting.mockImplementation(async () => { order.push('rondelay routing'); });
    f.providers.rack.switchOffLiveRoute = async () => { order.push('daw live off'); };
    const rackRestore = vi.spyOn(f.providers.rack, 'restore');
    const restoreConfigs = vi.spyOn(farstead, 'restore');

    expect(await f.controller.load('ws-2')).toBe(true);
    expect(order).toEqual(['quiet', 'rondelay routing', 'daw live off']);
    expect(f.rondelay.restoreRouting).toHaveBeenCalledWith(null);
    expect(f.fake.names()).toEqual([
      'engine_stop', 'workspace_load', 'list_farsteads', 'unbind_farstead', 'unbind_farstead',
      'workspace_restore_asset', 'workspace_restore_asset', 'workspace_restore_asset', 'clone_cached_audio_for_rondelay',
    ]);
    expect(f.fake.argsOf('unbind_farstead')).toEqual([
      { farsteadId: 'f1', ownerId: 'sample-tray:17' }, { farsteadId: 'f2', ownerId: 'processing-modal' },
    ]);
    expect(f.fake.argsOf('workspace_restore_asset')).toEqual([
      { assetId: 'A1', originalName: 'two.wav', cacheInEngine: true },
      { assetId: 'S1', originalName: 'b.wav', cacheInEngine: false },
      { assetId: 'P1', originalName: 'pend.wav', cacheInEngine: false },
    ]);
    expect(f.providers.tray.samples()).toEqual([{
      id: 2, name: 'two.wav', native_path: '/restored/A1', url: '/restored/A1', native_cache_id: 101,
      stems: { bass: { source_name: 'b.wav', nativePath: '/restored/S1', pendingFile: '/restored/P1' }, kick: {} },
    }]);
    expect(f.sampleIds.holderCount(101)).toBe(1);
    // Side A names a restored sample with an engine id; side B names none.
    expect(f.fake.argsOf('clone_cached_audio_for_rondelay')).toEqual([{ sampleId: 101, trimStartMs: 0, fadeInMs: 0 }]);
    expect(f.providers.plexwell.manualSourceTrayIds()).toEqual({ A: 2, B: null });
    expect(f.sampleIds.holderCount(601)).toBe(1);
    expect(f.rondelay.restore).toHaveBeenCalledWith({ mainLoop: false });
    expect(f.providers.plexwell.capture()).toMatchObject({ artistA: 'DECEMBER PACK', blend: 20, morphRate: '1/8' });
    expect(f.shell.state).toMatchObject({
      skin: 'alien', activeModule: 'classic', previewVolume: 0.5, bpm: 140,
      workspace: { id: 'ws-2', name: 'LOADED' }, status: 'WORKSPACE LOADED — LOADED', busy: false,
    });
    expect(localStorage.getItem('tessarine_skin')).toBe('alien');
    const [rack] = rackRestore.mock.calls[0];
    expect(rack).toEqual({
      processingBySample: { 2: { heatEnabled: true } }, processingAutomationBySample: {},
      rackStructureBySample: { 2: { chain: [], selectedPreset: 'INIT' } }, rackPresets: [],
      processingPreviewLoopEnabled: undefined, showSpectralGrid: true, spectralGridDivision: undefined,
    });
    // The open rack comes back at the default chain, whatever effectChain said.
    expect(f.providers.rack.capture()).toMatchObject({ selectedRackPreset: 'INIT', effectInstanceSettings: {} });
    expect(f.providers.rack.capture().effectChain).toHaveLength(7);
    expect(restoreConfigs).toHaveBeenCalledWith([{ id: 'c1', slot: 1 }], 'c1');
  });

  it('leaves on a skin the producer chose while it loaded', async () => {
    const f = fixture(loadScript(savedDocument()));
    f.rondelay.restore.mockImplementation(async () => { f.shell.setSkin('biological'); });
    expect(await f.controller.load('ws-2')).toBe(true);
    expect(f.shell.state.skin).toBe('biological');
    expect(localStorage.getItem('tessarine_skin')).toBe('biological');
    // The next load, with no choice during it, takes the workspace's skin.
    f.rondelay.restore.mockImplementation(async () => {});
    expect(await f.controller.load('ws-2')).toBe(true);
    expect(f.shell.state.skin).toBe('alien');
  });

  it('restores RONDELAY defaults without its state and keeps the module for an unknown one', async () => {
    const doc = savedDocument({ activeCoreModule: 'forge', samples: [], manualMorphSourceAId: null });
    delete (doc as Record<string, unknown>).rondelay;
    const f = fixture(loadScript(doc));
    f.shell.chooseModule('dravel');
    expect(await f.controller.load('ws-2')).toBe(true);
    expect(f.rondelay.restore).toHaveBeenCalledWith(null);
    expect(f.shell.state.activeModule).toBe('dravel');
  });

  it('releases the old manual sources before it makes fresh copies', async () => {
    const f = fixture(loadScript(savedDocument()));
    f.sampleIds.hold(44, 'plexwell-manual-B');
    f.providers.plexwell.lockManualSource('B', { traySampleId: 8, name: 'old', nativeCacheId: 44, restricted: false });
    await f.controller.load('ws-2');
    expect(f.unloaded).toContain(44);
    expect(f.providers.plexwell.manualSourceTrayIds().B).toBeNull();
  });

  it('reports a failure, keeps the steps done, and lets go of samples the tray never took', async () => {
    const f = fixture({ ...loadScript(savedDocument()), clone_cached_audio_for_rondelay: () => { throw 'Cached sample ID was not found'; } });
    expect(await f.controller.load('ws-2')).toBe(false);
    expect(f.shell.state.status).toBe('WORKSPACE LOAD FAILED');
    expect(f.alert).toHaveBeenCalledWith('Workspace load failed:\n\nCached sample ID was not found');
    expect(f.shell.state.skin).toBe('alien');
    expect(f.unloaded).toEqual([101]);
    expect(f.shell.state.workspace).toEqual({ id: null, name: 'UNTITLED' });
  });

  it.each([
    ['unparsable state', { workspace_load: { id: 'w', name: 'W', stateJson: '{oops', assetIds: [] } }],
    ['a state that is no object', { workspace_load: { id: 'w', name: 'W', stateJson: '[3]', assetIds: [] } }],
  ])('fails on %s', async (_, script) => {
    const f = fixture(script);
    expect(await f.controller.load('w')).toBe(false);
    expect(f.alert.mock.calls[0][0]).toMatch(/^Workspace load failed:\n\n./);
    expect(f.fake.names()).toEqual(['engine_stop', 'workspace_load']);
  });

  it('fails at once while RONDELAY has no hook', async () => {
    const f = fixture(loadScript(savedDocument()));
    f.providers.rondelay = null;
    expect(await f.controller.load('ws-2')).toBe(false);
    expect(f.fake.calls).toEqual([]);
    expect(f.alert).toHaveBeenCalledWith(`Workspace load failed:\n\n${RONDELAY_NOT_READY}`);
  });
});

describe('one workspace operation at a time', () => {
  it('refuses save, load, delete, list, statistics and cache emptying while one runs', async () => {
    let finish: (v: unknown) => void = () => {};
    const f = fixture({ workspace_load: () => new Promise((r) => { finish = r; }) });
    const running = f.controller.load('ws-2');
    await Promise.resolve();
    expect(f.shell.state.busy).toBe(true);
    expect(await f.controller.save('X', false)).toBe(false);
    expect(await f.controller.load('other')).toBe(false);
    expect(await f.controller.remove({ id: 'w', name: 'W' })).toBe(false);
    expect(await f.controller.listWorkspaces()).toBe(false);
    expect(await f.controller.readStorage()).toBe(false);
    expect(await f.controller.emptyCache()).toBe(false);
    expect(f.confirm).not.toHaveBeenCalled();
    finish({ id: 'ws-2', name: 'N', stateJson: JSON.stringify(savedDocument({ samples: [] })), assetIds: [] });
    expect(await running).toBe(true);
    expect(f.fake.names().filter((n) => n === 'workspace_load')).toHaveLength(1);
  });
});

describe('delete, storage and cache', () => {
  it('deletes after the confirmation, falls back to UNTITLED for the current one, and reads list and stats', async () => {
    const f = fixture();
    f.shell.setWorkspace('w1', 'SESSION');
    expect(await f.controller.remove({ id: 'w1', name: 'SESSION' })).toBe(true);
    expect(f.confirm.mock.calls[0][0]).toMatchObject({ title: 'Delete workspace "SESSION"?' });
    expect(f.fake.names()).toEqual(['workspace_delete', 'workspace_list', 'workspace_storage_stats']);
    expect(f.shell.state.workspace).toEqual({ id: null, name: 'UNTITLED' });
    expect(f.shell.state.status).toBe('WORKSPACE DELETED — SESSION');
  });

  it('does nothing when the confirmation is declined, and alerts a failure', async () => {
    const f = fixture();
    f.confirm.mockResolvedValueOnce(false);
    expect(await f.controller.remove({ id: 'w1', name: 'S' })).toBe(false);
    expect(f.fake.calls).toEqual([]);
    f.fake.fail('workspace_delete', 'Workspace was not found.');
    expect(await f.controller.remove({ id: 'w1', name: 'S' })).toBe(false);
    expect(f.alert).toHaveBeenCalledWith('Workspace delete failed:\n\nWorkspace was not found.');
  });

  it('empties the cache and tells how much it reclaimed', async () => {
    const f = fixture({ empty_desktop_cache: { libraryCacheBytesReclaimed: 13_107_200 } });
    expect(await f.controller.emptyCache()).toBe(true);
    expect(f.fake.names()).toEqual(['empty_desktop_cache', 'workspace_storage_stats']);
    expect(f.shell.state.status).toBe('CACHE EMPTIED — 12.5 MB RECLAIMED');
    f.fake.fail('empty_desktop_cache', 'disk');
    await f.controller.emptyCache();
    expect(f.alert).toHaveBeenCalledWith('Could not empty cache:\n\ndisk');
  });

  it('alerts list and statistics failures with their own headings', async () => {
    const f = fixture();
    f.fake.fail('workspace_list', 'Workspace storage is unavailable.');
    f.fake.fail('workspace_storage_stats', 'Could not inspect workspace assets: x');
    expect(await f.controller.listWorkspaces()).toBe(false);
    expect(await f.controller.readStorage()).toBe(false);
    expect(f.alert.mock.calls.map((c) => c[0])).toEqual([
      'Could not list workspaces:\n\nWorkspace storage is unavailable.',
      'Could not read workspace storage:\n\nCould not inspect workspace assets: x',
    ]);
    expect(f.shell.state.busy).toBe(false);
  });
});
