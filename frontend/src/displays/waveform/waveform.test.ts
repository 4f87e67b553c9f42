// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../native/invoke';
import { fakeChannelPerTest, type FakeCommandChannel } from '../../polling/fakeCommandChannel';
import { regionTintAt } from './aiRegions';
import { CropDrag, snapRatio } from './cropSelection';
import { barCount, barHeight, peakLevel, peakLevels, peakReference } from './levelLaw';
import { BUSY_LINGER_MS, StripLoader, type StripView } from './stripLoader';
import { blockMeans, readWaveform, waveformDurations } from './waveformSource';

describe('waveform level law', () => {
  it('measures against the 92nd percentile, with reference 1 when that value is 0', () => {
    expect(peakReference([0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16])).toBe(15);
    const mostlySilent = [...new Array(24).fill(0), 0.5];
    expect(peakReference(mostlySilent)).toBe(1);
    expect(peakLevels(mostlySilent)[24]).toBeCloseTo((20 * Math.log10(0.5) + 60) / 60, 10);
    expect(peakReference([])).toBe(1);
  });

  it.each([
    [1, 1, 1],
    [2, 1, 1],
    [-0.1, 1, 2 / 3],
    [0.01, 1, 1 / 3],
    [0.001, 1, 0],
    [0.0005, 1, 0],
    [0.05, 0.5, 2 / 3],
    [Number.NaN, 1, 0],
  ])('peak %s against %s is level %s', (peak, reference, level) => {
    expect(peakLevel(peak, reference)).toBeCloseTo(level, 10);
  });

  it('sizes bars 3..48 large and 3..24 small, 260 or 36 of them unless overridden', () => {
    expect([barHeight(0, true), barHeight(0.5, true), barHeight(1, true)]).toEqual([3, 24, 48]);
    expect([barHeight(0, false), barHeight(0.5, false), barHeight(2, false)]).toEqual([3, 12, 24]);
    expect([barCount(true), barCount(false), barCount(false, 120)]).toEqual([260, 36, 120]);
  });
});

describe('AI regions and crop selection', () => {
  it('ramps the region tint over its first and last 0.025', () => {
    const regions = [{ startRatio: 0.2, endRatio: 0.6, type: 'remodel' as const }];
    expect(regionTintAt(0.1, regions)).toEqual({ type: null, opacity: 1 });
    expect(regionTintAt(0.2, regions).opacity).toBeCloseTo(0.35, 10);
    expect(regionTintAt(0.2125, regions).opacity).toBeCloseTo(0.675, 10);
    expect(regionTintAt(0.4, regions)).toEqual({ type: 'remodel', opacity: 1 });
    expect(regionTintAt(0.59, regions).opacity).toBeCloseTo(0.35 + 0.65 * 0.4, 10);
  });

  it('reports ordered ends, a zero-width selection for a click, snaps near the start and forgets a cancelled drag', () => {
    const selected: Array<[number, number]> = [];
    const drag = new CropDrag({ durationMs: () => 1000, snapMs: 30, onSelect: (a, b) => selected.push([a, b]) });
    drag.press(0.5, 0);
    drag.release(0.5);
    drag.press(0.8, 0);
    drag.move(0.9);
    drag.release(0.4);
    drag.press(0.6, 0);
    drag.release(0.02);
    drag.press(0.3, 0);
    drag.move(0.5);
    drag.cancel();
    drag.release(0.7);
    expect(drag.press(0.1, 2)).toBe(false);
    drag.release(0.9);
    expect(selected).toEqual([
      [0.5, 0.5],
      [0.4, 0.8],
      [0, 0.6],
    ]);
    expect(snapRatio(0.03, 1000, 30)).toBe(0);
    expect(snapRatio(0.031, 1000, 30)).toBe(0.031);
    expect(snapRatio(0.01, 0, 30)).toBe(0.01);
  });
});

describe('waveform reads', () => {
  const fake = fakeChannelPerTest();
  let channel: FakeCommandChannel;
  beforeEach(() => {
    channel = fake();
  });

  it('asks the native reader and remembers the duration of the path', async () => {
    channel.answer('read_desktop_waveform', () => ({ peaks: [0.5, 1], duration_ms: 1234.5, spectrogram: null }));
    const data = await readWaveform({ nativePath: '/a.wav', points: 36, previewOnly: true });
    await readWaveform({ nativePath: '/a.wav', points: 260, previewOnly: false, includeSpectrogram: true });
    expect(channel.callsOf('read_desktop_waveform')).toEqual([
      { inputPath: '/a.wav', points: 36, previewSeconds: 3, includeSpectrogram: false },
      { inputPath: '/a.wav', points: 260, previewSeconds: null, includeSpectrogram: true },
    ]);
    expect(data).toEqual({ peaks: [0.5, 1], durationMs: 1234.5, spectrogram: null });
    expect(waveformDurations.get('/a.wav')).toBe(1234.5);
  });

  it('takes block means of page-decoded audio', () => {
    expect(blockMeans(Float32Array.from([1, -1, 0.5, -0.5, 0.25]), 2)).toEqual([1, 0.5]);
    expect(blockMeans(Float32Array.from([1, -0.5]), 4)).toEqual([1, 0.5, 0, 0]);
  });

  it('a strip ignores the answer for an old input and keeps its busy label 2 s past the data', async () => {
    channel.hold('read_desktop_waveform');
    const views: StripView[] = [];
    const loader = new StripLoader({
      read: (input) => readWaveform(input, { invoke, decode: async () => ({ channel0: new Float32Array(), sampleRate: 1 }) }),
      log: () => {},
      onChange: (v) => views.push(v),
    });
    void loader.load({ nativePath: '/old.wav', points: 36, previewOnly: false }, true);
    void loader.load({ nativePath: '/new.wav', points: 36, previewOnly: false }, true);
    await vi.advanceTimersByTimeAsync(0);
    const [old, fresh] = channel.held('read_desktop_waveform');
    fresh.resolve({ peaks: [1, 1], duration_ms: 10, spectrogram: null });
    await vi.advanceTimersByTimeAsync(0);
    old.resolve({ peaks: [0.001, 0.001, 0.001], duration_ms: 99, spectrogram: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(loader.current).toEqual({ levels: [1, 1], durationMs: 10, busy: true });
    await vi.advanceTimersByTimeAsync(BUSY_LINGER_MS - 1);
    expect(loader.current.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(loader.current.busy).toBe(false);
    expect(views.some((v) => v.durationMs === 99)).toBe(false);
  });

  it('a failed read is logged and leaves the placeholders', async () => {
    channel.answer('read_desktop_waveform', () => {
      throw 'Could not open waveform WAV: missing';
    });
    const logs: string[][] = [];
    const loader = new StripLoader({ read: (i) => readWaveform(i), log: (m, d) => logs.push([m, d]), onChange: () => {} });
    await loader.load({ nativePath: '/x.wav', points: 36, previewOnly: false }, false);
    expect(logs).toEqual([['Waveform generation failed:', 'Could not open waveform WAV: missing']]);
    expect(loader.current.levels).toBeNull();
  });
});
