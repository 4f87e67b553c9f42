// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { defaultPlexwellSettings } from '../model/plexwellSettings';
import { memoryRack } from './hooks';
import { buildWorkspaceDocument, storableTraySample, workspaceAssetIds } from './document';

describe('workspace document', () => {
  it('writes its keys in the fixed order, version 3', () => {
    const doc = buildWorkspaceDocument({
      farsteadConfigurations: [], selectedFarsteadConfigurationId: null, savedAt: 1, skin: 'machine',
      activeCoreModule: 'snare', previewVolume: 1, bpm: 172, rondelay: {}, plexwell: defaultPlexwellSettings(),
      manualMorphSourceAId: null, manualMorphSourceBId: null, samples: [], rack: memoryRack().capture(), trayPage: 0,
    });
    expect(Object.keys(JSON.parse(JSON.stringify(doc)))).toEqual([
      'version', 'farsteadConfigurations', 'selectedFarsteadConfigurationId', 'savedAt', 'skin', 'activeCoreModule',
      'previewVolume', 'bpm', 'rondelay', 'artistA', 'artistB', 'blend', 'morphEnabled', 'morphStyle', 'morphRate',
      'manualMorphSourceAId', 'manualMorphSourceBId', 'mix', 'foleyType', 'ombraEx', 'riftMode', 'rift',
      'carvexFxOrder', 'samples', 'processingBySample', 'processingAutomationBySample', 'rackStructureBySample',
      'effectChain', 'effectInstanceSettings', 'selectedRackPreset', 'rackPresets', 'trayPage',
      'processingPreviewLoopEnabled', 'showSpectralGrid', 'spectralGridDivision',
    ]);
    expect(doc.version).toBe(3);
  });

  it('lists every tray, layer, pending and RONDELAY asset once', () => {
    const ids = workspaceAssetIds(
      [
        { sample: { id: 1, name: 'a' }, assetId: 'aa', stemAssets: { bass: { nativePathAssetId: 'bb', pendingFileAssetId: 'cc' } } },
        { sample: { id: 2, name: 'b' }, assetId: 'bb', stemAssets: { kick: { pendingFileAssetId: 'dd' } } },
        { sample: { id: 3, name: 'c' }, stemAssets: {} },
      ],
      ['ee', 'aa', 'ee'],
    );
    expect(ids).toEqual(['aa', 'bb', 'cc', 'dd', 'ee']);
  });

  it('stores tray records without paths or engine ids, leaving the live record alone', () => {
    const live = {
      id: 5, name: 'x.wav', url: '/tmp/x.wav', native_path: '/tmp/x.wav', native_cache_id: 9,
      stems: { bass: { gain: 0.5, source_name: 'b.wav', nativePath: '/tmp/b.wav', pendingFile: '/tmp/p.wav' } },
    };
    const stored = storableTraySample(live);
    expect(stored).toEqual({ id: 5, name: 'x.wav', url: '/tmp/x.wav', stems: { bass: { gain: 0.5, source_name: 'b.wav' } } });
    expect(live.native_cache_id).toBe(9);
    expect(live.stems.bass.nativePath).toBe('/tmp/b.wav');
  });
});
