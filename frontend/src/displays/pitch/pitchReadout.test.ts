// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../native/invoke';
import { SampleIdRegistry } from '../../native/sampleIds';
import { installFakeCommandChannel, type FakeCommandChannel } from '../../polling/fakeCommandChannel';
import { autocorrelationPitch } from './autocorrelation';
import { noteName } from './noteName';
import { PitchReadout, PREPARE_FAILED } from './pitchReadout';

const sine = (hz: number, rate: number, seconds: number) =>
  Float32Array.from({ length: Math.floor(rate * seconds) }, (_, i) => Math.sin((2 * Math.PI * hz * i) / rate));

describe('note naming', () => {
  it.each([
    [440, 'A4'],
    [452, 'A4'],
    [454, 'A#4'],
    [261.63, 'C4'],
    [27.5, 'A0'],
    [16.35, 'C0'],
    [8.18, 'C-1'],
    [4186, 'C8'],
    [0, '—'],
    [-440, '—'],
    [Number.NaN, '—'],
    [Number.POSITIVE_INFINITY, '—'],
    ['440', '—'],
    [null, '—'],
  ])('%s Hz is %s', (hz, name) => {
    expect(noteName(hz)).toBe(name);
  });
});

describe('page-URL pitch', () => {
  it('finds a sine through autocorrelation and answers null for silence', () => {
    expect(noteName(autocorrelationPitch(sine(440, 48000, 1), 48000))).toBe('A4');
    expect(noteName(autocorrelationPitch(sine(110, 44100, 1), 44100))).toBe('A2');
    expect(autocorrelationPitch(new Float32Array(48000), 48000)).toBeNull();
  });
});

describe('tray pitch readout', () => {
  let channel: FakeCommandChannel;
  let logs: string[][];
  let unloads: number[];
  let registry: SampleIdRegistry;
  let readout: PitchReadout;
  let decoded: Float32Array;

  beforeEach(() => {
    channel = installFakeCommandChannel();
    logs = [];
    unloads = [];
    registry = new SampleIdRegistry(async (id) => void unloads.push(id));
    decoded = sine(220, 48000, 1);
    readout = new PitchReadout({
      invoke,
      sampleIds: registry,
      decodeUrl: async () => ({ channel0: decoded, sampleRate: 48000 }),
      log: (message, detail) => logs.push([message, detail]),
    });
  });
  afterEach(() => channel.uninstall());

  it('shows only the newest answer when requests overlap', async () => {
    channel.hold('detect_kilnworth_pitch');
    const first = readout.detect({ native_cache_id: 3 });
    expect(readout.label).toBe('...');
    const second = readout.detect({ native_cache_id: 4 });
    await vi.waitFor(() => expect(channel.held('detect_kilnworth_pitch')).toHaveLength(2));
    channel.release('detect_kilnworth_pitch', 261.63);
    await Promise.resolve();
    channel.release('detect_kilnworth_pitch', 440);
    await second;
    expect(readout.label).toBe('A4');
    await first;
    expect(readout.label).toBe('A4');
    expect(channel.callsOf('detect_kilnworth_pitch')).toEqual([
      { sampleId: 3, sourceStartMs: 0 },
      { sampleId: 4, sourceStartMs: 0 },
    ]);
  });

  it('caches a native path for the measurement and unloads it only when nobody else holds it', async () => {
    channel.answer('init_audio_engine', () => null);
    channel.answer('cache_audio_file', () => 9);
    channel.answer('detect_kilnworth_pitch', () => 110);
    await readout.detect({ native_path: '/samples/kick.wav' });
    expect(channel.calls.map((c) => c.name)).toEqual(['init_audio_engine', 'cache_audio_file', 'detect_kilnworth_pitch']);
    expect(channel.callsOf('cache_audio_file')).toEqual([{ inputPath: '/samples/kick.wav' }]);
    expect(readout.label).toBe('A2');
    await vi.waitFor(() => expect(unloads).toEqual([9]));

    registry.hold(9, 'sample-tray');
    await readout.detect({ native_path: '/samples/kick.wav' });
    await Promise.resolve();
    expect(unloads).toEqual([9]);
    expect(registry.holderCount(9)).toBe(1);
  });

  it('a failed caching or a non-positive answer ends with "—"', async () => {
    channel.answer('init_audio_engine', () => null);
    channel.answer('cache_audio_file', () => {
      throw 'Could not open audio file';
    });
    await readout.detect({ native_path: '/gone.wav' });
    expect(readout.label).toBe('—');
    expect(logs).toEqual([['Pitch detection failed:', `${PREPARE_FAILED}: Could not open audio file`]]);
    channel.answer('detect_kilnworth_pitch', () => -1);
    await readout.detect({ native_cache_id: 2 });
    expect(readout.label).toBe('—');
  });

  it('decodes a page-only sample itself', async () => {
    await readout.detect({ url: '/clip.wav' });
    expect(readout.label).toBe('A3');
    expect(channel.calls).toEqual([]);
  });
});
