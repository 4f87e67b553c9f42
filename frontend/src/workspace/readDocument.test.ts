// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { readWorkspaceDocument } from './readDocument';

const read = (doc: Record<string, unknown>) => readWorkspaceDocument(doc, 'DECEMBER PACK');

describe('loaded workspace document', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ['skin', 'aztec', { skin: 'aztec' }],
    ['skin', 'neon', { skin: undefined }],
    ['activeCoreModule', 'dravel', { activeCoreModule: 'dravel' }],
    ['activeCoreModule', 'forge', { activeCoreModule: undefined }],
    ['previewVolume', 0.25, { previewVolume: 0.25 }],
    ['previewVolume', '0.25', { previewVolume: undefined }],
    ['previewVolume', 4, { previewVolume: 1 }],
    ['bpm', 128.5, { bpm: 128.5 }],
    ['bpm', 0, { bpm: undefined }],
    ['bpm', 1000, { bpm: 400 }],
    ['bpm', null, { bpm: undefined }],
    ['trayPage', 3, { trayPage: 3 }],
    ['trayPage', -1, { trayPage: 0 }],
    ['trayPage', 1.5, { trayPage: 0 }],
    ['processingPreviewLoopEnabled', false, { processingPreviewLoopEnabled: false }],
    ['processingPreviewLoopEnabled', 'no', { processingPreviewLoopEnabled: undefined }],
    ['showSpectralGrid', true, { showSpectralGrid: true }],
    ['spectralGridDivision', '1/8', { spectralGridDivision: '1/8' }],
    ['spectralGridDivision', '1/16', { spectralGridDivision: undefined }],
    ['rackPresets', { name: 'x' }, { rackPresets: [] }],
    ['processingBySample', [1], { processingBySample: {} }],
    ['selectedFarsteadConfigurationId', 7, { selectedFarsteadConfigurationId: null }],
    ['manualMorphSourceAId', 1700000000000, { manualMorphSourceAId: 1700000000000 }],
    ['manualMorphSourceBId', '17', { manualMorphSourceBId: null }],
  ])('%s = %j', (key, value, expected) => {
    expect(read({ version: 3, [key]: value })).toMatchObject(expected);
  });

  it.each<[string, unknown, unknown]>([
    ['blend', 75, 75],
    ['blend', 140, 100],
    ['blend', Number.NaN, undefined],
    ['morphEnabled', true, true],
    ['morphEnabled', 1, undefined],
    ['morphStyle', 'smooth', 'smooth'],
    ['morphStyle', 'covalent', undefined],
    ['morphRate', '1/16t', '1/16t'],
    ['morphRate', '1/32', undefined],
    ['foleyType', 'washy', 'washy'],
    ['foleyType', 'wet', undefined],
    ['riftMode', 'W', 'W'],
    ['riftMode', 'S', undefined],
    ['rift', 30, 30],
    ['ombraEx', -5, 0],
    ['carvexFxOrder', 'ombra-vrenn', 'ombra-vrenn'],
    ['carvexFxOrder', 'ombra', undefined],
    ['artistA', 'SOME ARTIST', 'SOME ARTIST'],
    ['artistA', 'MARCH PACK', 'DECEMBER PACK'],
    ['artistB', 'PACK', 'PACK'],
    ['artistB', 12, undefined],
  ])('PLEXWELL %s = %j', (key, value, expected) => {
    const { plexwell } = read({ [key]: value });
    if (expected === undefined) expect(key in plexwell).toBe(false);
    else expect(plexwell[key as keyof typeof plexwell]).toEqual(expected);
  });

  it('reads a mix object category by category, and ignores one that is no object', () => {
    expect(read({ mix: { bass: 40, kick: 'x', snare: 120, other: 5 } }).plexwell.mix).toEqual({
      bass: 40, kick: 0, beat: 0, snare: 100, mid: 0, fx: 0, atmosphere: 0, perc: 0, foley: 0,
    });
    expect('mix' in read({ mix: [1, 2] }).plexwell).toBe(false);
  });

  it('hands RONDELAY null when its state is missing or not an object', () => {
    expect(read({}).rondelay).toBeNull();
    expect(read({ rondelay: 'x' }).rondelay).toBeNull();
    expect(read({ rondelay: [] }).rondelay).toBeNull();
    expect(read({ rondelay: { mainLoop: false } }).rondelay).toEqual({ mainLoop: false });
  });

  it('never reads the open rack back from the document', () => {
    const loaded = read({ effectChain: [{ instanceId: 'heat-copy-1', effect: 'heat', duplicate: true }], selectedRackPreset: 'X' });
    expect(loaded).not.toHaveProperty('effectChain');
    expect(loaded).not.toHaveProperty('effectInstanceSettings');
    expect(loaded).not.toHaveProperty('selectedRackPreset');
  });

  it('keeps well-formed tray entries only', () => {
    const loaded = read({
      samples: [
        { sample: { id: 1, name: 'a.wav' }, assetId: 'aa', assetName: 'a.wav', stemAssets: { bass: { nativePathAssetId: 'bb', junk: 1 } } },
        { sample: { id: 'x', name: 'b' } },
        { sample: null },
        'nonsense',
      ],
    });
    expect(loaded.samples).toEqual([
      { sample: { id: 1, name: 'a.wav' }, assetId: 'aa', assetName: 'a.wav', stemAssets: { bass: { nativePathAssetId: 'bb' } } },
    ]);
  });

  it('refuses a document that is not an object', () => {
    expect(() => readWorkspaceDocument([1], 'DECEMBER PACK')).toThrow();
    expect(() => readWorkspaceDocument('x', 'DECEMBER PACK')).toThrow();
  });
});
