import { describe, expect, it } from 'vitest';
import { SPOKES, meterModeLabel, nextMeterMode, spokeLevels } from './meterDrawing';

describe('spectrum ring spokes', () => {
  it('follows the spoke formula on a small fixture', () => {
    // n = 144: spoke i covers bins [max(1, 2i), 2i + 2).
    const bytes = new Uint8Array(144);
    bytes[0] = 255; // bin 0 is never read
    bytes[1] = 255; // spoke 0: value 1 (the largest)
    bytes[72] = 255; // spoke 36: rms sqrt(1/2), max 1
    const levels = new Float32Array(SPOKES);
    const highest = spokeLevels(bytes, 144, levels);
    // floor = 1 - 24/70, span = 24/70; spoke 0 -> 1 x 0.86.
    expect(levels[0]).toBeCloseTo(0.86, 5);
    expect(levels[36]).toBeCloseTo(0.218075, 5);
    expect(highest).toBeCloseTo(0.86, 5);
    expect(Array.from(levels).filter((_, i) => i !== 0 && i !== 36).every((v) => v === 0)).toBe(true);
  });

  it('is all zero for silence and never exceeds 1', () => {
    const levels = new Float32Array(SPOKES);
    expect(spokeLevels(new Uint8Array(1024), 1024, levels)).toBe(0);
    expect(spokeLevels(new Uint8Array(1024).fill(255), 1024, levels)).toBeLessThanOrEqual(1);
    expect(levels[71]).toBe(1);
  });

  it('toggles between "Freq" and "Vecto"', () => {
    expect(meterModeLabel('spectrum')).toBe('Freq');
    expect(meterModeLabel(nextMeterMode('spectrum'))).toBe('Vecto');
    expect(nextMeterMode('vectorscope')).toBe('spectrum');
  });
});
