// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeCommandChannel, type FakeCommandChannel } from '../../polling/fakeCommandChannel';
import { readWaveform } from '../waveform/waveformSource';
import { BASE_RGB, depthProfile, movingAverage, pointColour } from './profile';
import { ShapeLoader } from './shapeLoader';

describe('3D shape data', () => {
  it('smooths over five values, fewer at the edges', () => {
    expect(movingAverage([0, 0, 10, 0, 0, 0])).toEqual([10 / 3, 2.5, 2, 2, 2.5, 0]);
    expect(movingAverage([4])).toEqual([4]);
  });

  it('groups spectrogram rows into bands over the time positions, scaled to the largest', () => {
    const rows = [
      [0, 0.2, 0.4],
      [0, 0.2, 0.4],
      [0.1, 0.1, 0.1],
      [0.1, 0.1, 0.1],
    ];
    expect(Array.from(depthProfile(rows, 3, 2)!).map((v) => +v.toFixed(4))).toEqual([0, 0.5, 1, 0.25, 0.25, 0.25]);
    expect(depthProfile([], 3, 2)).toBeNull();
  });

  it('tints regions and lights the playhead only while playing', () => {
    const rgb = new Float32Array(3);
    pointColour(0.5, 0.5, false, [], null, rgb, 0);
    expect(Array.from(rgb)).toEqual(BASE_RGB.map(Math.fround));
    pointColour(0.5, 0.5, true, [], null, rgb, 0);
    expect(rgb[0]).toBeCloseTo(1.6, 5);
    pointColour(0.1, 0.5, true, [], 'transmuta', rgb, 0);
    expect(rgb[2]).toBeLessThan(BASE_RGB[2]);
  });
});

describe('3D shape reads', () => {
  let channel: FakeCommandChannel;
  let frames: Array<() => void>;
  beforeEach(() => {
    channel = installFakeCommandChannel();
    frames = [];
  });
  afterEach(() => channel.uninstall());

  const loader = (logs: string[][], shapes: number[][], depths: Array<number[][] | null>) =>
    new ShapeLoader({
      read: (input) => readWaveform(input),
      nextFrame: () => new Promise<void>((resolve) => frames.push(resolve)),
      log: (m, d) => logs.push([m, d]),
      onShape: (s) => shapes.push(s),
      onDepth: (d) => depths.push(d),
    });

  it('reads the shape, then one frame later the depth; a depth failure keeps the shape', async () => {
    channel.answer('read_desktop_waveform', (args) => {
      if (args.includeSpectrogram) throw 'no spectrum';
      return { peaks: [1, 1, 1], duration_ms: 5, spectrogram: null };
    });
    const logs: string[][] = [];
    const shapes: number[][] = [];
    const done = loader(logs, shapes, []).load('/s.wav');
    await new Promise((r) => setTimeout(r, 0));
    expect(channel.callsOf('read_desktop_waveform')).toEqual([
      { inputPath: '/s.wav', points: 260, previewSeconds: null, includeSpectrogram: false },
    ]);
    expect(shapes).toEqual([[1, 1, 1]]);
    frames.shift()!();
    await done;
    expect(channel.callsOf('read_desktop_waveform')[1].includeSpectrogram).toBe(true);
    expect(logs).toEqual([['3D spectral depth failed:', 'no spectrum']]);
  });

  it('logs a failed shape read and never asks for the depth; a newer path wins', async () => {
    channel.answer('read_desktop_waveform', (args) => {
      if (args.inputPath === '/bad.wav') throw 'gone';
      return { peaks: [0.5], duration_ms: 5, spectrogram: [[0.3]] };
    });
    const logs: string[][] = [];
    const depths: Array<number[][] | null> = [];
    const l = loader(logs, [], depths);
    await l.load('/bad.wav');
    expect(logs).toEqual([['3D waveform failed:', 'gone']]);
    expect(frames).toHaveLength(0);
    const first = l.load('/a.wav');
    await new Promise((r) => setTimeout(r, 0));
    const second = l.load('/b.wav');
    frames.shift()!();
    await first;
    await new Promise((r) => setTimeout(r, 0));
    frames.shift()!();
    await second;
    // Each load starts without depth; only the newest path's depth arrives.
    expect(depths).toEqual([null, null, null, [[0.3]]]);
    expect(channel.callsOf('read_desktop_waveform').filter((a) => a.includeSpectrogram).map((a) => a.inputPath)).toEqual(['/b.wav']);
  });

  it('drops the previous file\'s depth when a new path loads, so a failed depth read shows the new shape flat', async () => {
    channel.answer('read_desktop_waveform', (args) => {
      if (args.includeSpectrogram && args.inputPath === '/b.wav') throw 'no spectrum';
      return { peaks: [0.5], duration_ms: 5, spectrogram: [[0.3]] };
    });
    const depths: Array<number[][] | null> = [];
    const l = loader([], [], depths);
    const first = l.load('/a.wav');
    await new Promise((r) => setTimeout(r, 0));
    frames.shift()!();
    await first;
    expect(depths.at(-1)).toEqual([[0.3]]);
    const second = l.load('/b.wav');
    await new Promise((r) => setTimeout(r, 0));
    frames.shift()!();
    await second;
    expect(depths.at(-1)).toBeNull();
  });
});
