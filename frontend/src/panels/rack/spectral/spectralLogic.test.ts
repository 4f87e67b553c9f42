import { describe, expect, it } from 'vitest';
import { cellColor, imagePixels, type ColorMapName } from './colorMaps';
import { gridLines } from './gridLines';
import { canRedo, canUndo, emptyHistory, moveCursor, pushEntry, UNDO_LIMIT, type SpectralHistory } from './spectralHistory';
import { previewHadEnded, stageRackJson, SPECTRO_HEAT_ID, defaultSpectralHeat } from './spectralHeat';
import { boxEdit, MAX_STROKE_EDITS, strokeBuilder, withinStrokeLimit, type SpectralEdit } from './strokeGeometry';

describe('colour maps', () => {
  // Values worked out separately from each map's formula.
  const cases: Array<[ColorMapName, number, [number, number, number]]> = [
    ['stft', 0, [0, 0, 0]],
    ['stft', 0.5, [180, 53, 0]],
    ['stft', 1, [255, 255, 255]],
    ['precision', 0.25, [64, 0, 0]],
    ['blackhole', 0.5, [0, 0, 0]],
    ['blackhole', 0.75, [174, 47, 0]],
    ['blackhole', 1, [255, 255, 255]],
    ['laser', 0.05, [4, 8, 16]],
    ['laser', 1, [255, 255, 255]],
    ['laser', 0.6, [22, 56, 92]],
    ['laser', 0.9, [126, 172, 218]],
    ['reducer', 0.6, [96, 54, 11]],
    ['reducer', 0.9, [224, 173, 113]],
    ['harmonic', 0.6, [20, 62, 31]],
    ['harmonic', 0.9, [122, 180, 135]],
  ];
  it.each(cases)('%s at %s', (map, value, rgb) => {
    expect(cellColor(map, value)).toEqual(rgb);
  });

  it('clamps out-of-range cells and fills opaque row-major pixels', () => {
    expect(cellColor('stft', 3)).toEqual([255, 255, 255]);
    expect(cellColor('laser', -1)).toEqual([4, 8, 16]);
    const pixels = imagePixels('stft', [0, 1, 0.5, 0], 2, 2);
    expect([...pixels.slice(0, 8)]).toEqual([0, 0, 0, 255, 255, 255, 255, 255]);
    expect(pixels.length).toBe(16);
  });
});

describe('history', () => {
  const entry = (n: number) => ({ tool: 'laser', edits: [{ tool: 'laser' as const, x: n / 100, y: 0.5, radiusX: 0.012, radiusY: 0.0025, strength: 1 }] });

  it('the 49th edit makes the oldest impossible to undo, and the entries stay for a replay', () => {
    let h: SpectralHistory = emptyHistory();
    for (let i = 0; i < UNDO_LIMIT + 1; i += 1) h = pushEntry(h, entry(i));
    expect(h).toMatchObject({ cursor: 49, undoFloor: 1 });
    expect(h.entries).toHaveLength(49);
    let undone = 0;
    while (canUndo(h)) { h = moveCursor(h, -1); undone += 1; }
    expect(undone).toBe(48);
    expect(h.cursor).toBe(1);
    expect(canRedo(h)).toBe(true);
  });

  it('a new edit after undos cuts the redo part and never lowers the floor', () => {
    let h: SpectralHistory = emptyHistory();
    for (let i = 0; i < 50; i += 1) h = pushEntry(h, entry(i));
    h = moveCursor(moveCursor(moveCursor(h, -1), -1), -1);
    h = pushEntry(h, entry(99));
    expect(h).toMatchObject({ cursor: 48, undoFloor: 2 });
    expect(h.entries).toHaveLength(48);
    expect(canRedo(h)).toBe(false);
  });
});

describe('tool geometry', () => {
  it('fills a laser drag every 0.002 and a knife drag every 0.006 with their radii', () => {
    const laser = strokeBuilder('laser', { width: 1000, height: 400 });
    laser.add(100, 200);
    laser.add(200, 200);
    expect(laser.edits).toHaveLength(51);
    expect(laser.edits[1]).toMatchObject({ tool: 'laser', radiusX: 0.012, radiusY: 0.0025, strength: 1 });
    expect(laser.edits[1].x - laser.edits[0].x).toBeCloseTo(0.002);
    const knife = strokeBuilder('erase', { width: 1000, height: 400 });
    knife.add(0, 0);
    knife.add(60, 0);
    expect(knife.edits).toHaveLength(11);
    expect(knife.edits[0]).toMatchObject({ radiusX: 0.03, radiusY: 0.006 });
    expect(knife.add(1001, 10)).toBe(false);
    expect(knife.edits).toHaveLength(11);
  });

  it('spaces VOLUTE points by 8 px of travel with a 56 px radius of the shown image', () => {
    const hole = strokeBuilder('blackhole', { width: 800, height: 280 });
    hole.add(100, 100);
    hole.add(105, 100);
    hole.add(140, 100);
    expect(hole.edits.map((e) => Math.round(e.x * 800))).toEqual([100, 108, 116, 124, 132, 140]);
    expect(hole.edits[0].radiusX).toBeCloseTo(56 / 800);
    expect(hole.edits[0].radiusY).toBeCloseTo(56 / 280);
  });

  it('turns a box into one centred edit and drops a box thinner than 0.003', () => {
    expect(boxEdit('reduce', { x: 0.4, y: 0.2 }, { x: 0.402, y: 0.7 })).toBeNull();
    expect(boxEdit('harmonic', { x: 0.6, y: 0.5 }, { x: 0.2, y: 0.3 })).toEqual({
      tool: 'harmonic', x: 0.4, y: 0.4, radiusX: expect.closeTo(0.2), radiusY: expect.closeTo(0.1), strength: 1,
    });
  });

  it('thins a gesture above the command limit to the limit with both ends kept', () => {
    const edits: SpectralEdit[] = Array.from({ length: 45_001 }, (_, i) => ({ tool: 'laser', x: i / 45_000, y: 0.5, radiusX: 0.012, radiusY: 0.0025, strength: 1 }));
    const thinned = withinStrokeLimit(edits);
    expect(thinned).toHaveLength(MAX_STROKE_EDITS);
    expect(thinned[0]).toBe(edits[0]);
    expect(thinned.at(-1)).toBe(edits.at(-1));
    expect(withinStrokeLimit(edits.slice(0, 20_000))).toHaveLength(20_000);
  });
});

describe('grid', () => {
  it.each([
    ['bar', ['1', '2', '3'], [true, true, true]],
    ['1/2', ['1', '1.3', '2', '2.3', '3'], [true, false, true, false, true]],
    ['1/4', ['1', '1.2', '1.3', '1.4', '2', '2.2', '2.3', '2.4', '3'], [true, false, false, false, true, false, false, false, true]],
  ] as const)('%s over two bars at 120 bpm', (division, labels, strong) => {
    const lines = gridLines(4, 120, division);
    expect(lines.map((l) => l.label)).toEqual(labels);
    expect(lines.map((l) => l.strong)).toEqual(strong);
  });

  it('1/8 labels every eighth and marks every 8th line', () => {
    const lines = gridLines(1, 120, '1/8');
    expect(lines.map((l) => l.label)).toEqual(['1.1', '1.2', '1.3', '1.4', '1.5']);
    expect(gridLines(0, 120, 'bar')).toEqual([]);
  });
});

describe('preview refresh and heat JSON', () => {
  it('only code 6 means the preview had ended', () => {
    expect(previewHadEnded('Unknown native processing preview error: 6')).toBe(true);
    expect(previewHadEnded('Unknown native processing preview error: 60')).toBe(false);
    expect(previewHadEnded('Unknown native processing preview error: -6')).toBe(false);
    expect(previewHadEnded('Cached sample ID was not found')).toBe(false);
  });

  it('puts the stage heat first, on only for VOLUTE and SUBTLE KNIFE and not once PRE is baked', () => {
    const card = JSON.stringify({ heatEnabled: false, chainOrder: ['heat', 'space'], rackModules: [{ id: 'heat-original' }, { id: 'space-original' }] });
    const heat = { ...defaultSpectralHeat(), enabled: true, drive: 80 };
    const json = JSON.parse(stageRackJson(card, { heat, position: 'post', baked: false, tool: 'blackhole' }, 120));
    expect(json.chainOrder).toEqual(['heat', 'heat', 'space']);
    expect(json.rackModules[0]).toMatchObject({ id: SPECTRO_HEAT_ID, effect: 'heat', settings: { heatEnabled: true, heatDrive: 80, bpm: 120, automation: {} } });
    expect(json.heatEnabled).toBe(false);
    const flag = (tool: 'laser' | 'erase', position: 'pre' | 'post', baked: boolean) =>
      JSON.parse(stageRackJson(card, { heat, position, baked, tool }, 120)).rackModules[0].settings.heatEnabled;
    expect(flag('laser', 'post', false)).toBe(false);
    expect(flag('erase', 'pre', false)).toBe(true);
    expect(flag('erase', 'pre', true)).toBe(false);
    expect(flag('erase', 'post', true)).toBe(true);
  });
});
