import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { TrayStore } from '../../model/trayStore';
import type { TraySample } from '../../model/traySample';
import { remixKey } from './remixPreviews';
import { SourceMatrix } from './sourceMatrix';

const GENERATION = 'plexwell-1700000000000';

const generation = (extra: Partial<TraySample> = {}): TraySample => ({
  id: 500, name: 'TSSRN_Kit_CustomMorph_12345.wav', native_path: '/tmp/tessarine_plexwell_classic.wav', native_cache_id: 40,
  artistA: 'Orrin Vale', generationId: GENERATION, morphEnabled: false,
  stems: {
    perc: { gain: 0.2, source_name: 'TSSRN_Orrin_Perc_22222.wav', nativePath: 'tessarine-cache://p', durationMs: 900, artist: 'Orrin Vale' },
    kick: { gain: 0.5, source_name: 'TSSRN_Orrin_Kick_11111.wav', nativePath: 'tessarine-cache://k', durationMs: 1200, artist: 'Orrin Vale' },
  },
  ...extra,
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => { resolve = r; });
  return { promise, resolve };
}

function matrix(script: Parameters<typeof fakeChannel>[0] = {}) {
  let remixId = 900;
  const fake = fakeChannel({
    prepare_plexwell_matrix: { kick: 71, perc: 72 },
    prefetch_plexwell_matrix_layer: true,
    remix_plexwell_matrix: (args: Record<string, unknown>) => ({
      name: args.commit ? 'TSSRN_Kit_CustomMorph_12345_v2.wav' : 'matrix_preview_x',
      nativePath: args.commit ? '/tmp/tessarine_plexwell_matrix_apply_1.wav' : '',
      nativeCacheId: args.commit ? null : ++remixId, durationMs: 1500, generationId: GENERATION, stems: {}, committed: args.commit,
    }),
    cache_audio_file: 333,
    ...script,
  });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  let now = 10_000;
  const tray = new TrayStore({ channel: fake.channel, sampleIds, log: () => {}, now: () => now });
  tray.prepend(generation());
  const statuses: string[] = [];
  const logs: string[] = [];
  const m = new SourceMatrix({
    channel: fake.channel, tray, sampleIds, setStatus: (s) => statuses.push(s), volume: () => 80,
    announceExternalPlayback: () => {}, readDurationMs: async () => 700, log: (msg) => logs.push(msg),
  });
  return { m, fake, tray, unloaded, statuses, logs, sampleIds, setNow: (t: number) => { now = t; } };
}

const remixCalls = (fake: ReturnType<typeof fakeChannel>) =>
  fake.argsOf('remix_plexwell_matrix').filter((a) => a.commit === false);

describe('source matrix remix previews', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keys remixes by generation and gains sorted by layer, four decimals', () => {
    expect(remixKey('g', { perc: 0.2, kick: 0.123456 })).toBe('g|kick:0.1235|perc:0.2000');
  });

  it('makes one remix for two gain changes within 180 ms and reuses a ready remix for its gains', async () => {
    const { m, fake } = matrix();
    await m.open(500);
    await vi.advanceTimersByTimeAsync(0);
    expect(remixCalls(fake)).toHaveLength(1);
    expect(fake.argsOf('prefetch_plexwell_matrix_layer').map((a) => a.layer).sort()).toEqual(['kick', 'perc']);

    m.setGain('kick', 0.8);
    await vi.advanceTimersByTimeAsync(100);
    m.setGain('kick', 0.9);
    await vi.advanceTimersByTimeAsync(179);
    expect(remixCalls(fake)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(remixCalls(fake)).toHaveLength(2);
    expect(remixCalls(fake)[1].gains).toEqual({ kick: 0.9, perc: 0.2 });

    // Away and back within the delay: the ready remix stays and no call is made.
    m.setGain('kick', 0.3);
    await vi.advanceTimersByTimeAsync(50);
    m.setGain('kick', 0.9);
    await vi.advanceTimersByTimeAsync(500);
    expect(remixCalls(fake)).toHaveLength(2);
  });

  it('releases the sample of an answer that arrives after its remix was voided, and the replaced ready one', async () => {
    const first = deferred<unknown>();
    const { m, unloaded, fake } = matrix({
      remix_plexwell_matrix: (_args: Record<string, unknown>, call: number) =>
        call === 1 ? first.promise : { name: 'p', nativePath: '', nativeCacheId: 902, durationMs: 10, generationId: GENERATION },
    });
    await m.open(500);
    await vi.advanceTimersByTimeAsync(0);
    m.setGain('perc', 0.6);
    await vi.advanceTimersByTimeAsync(180);
    expect(remixCalls(fake)).toHaveLength(2);
    first.resolve({ name: 'p', nativePath: '', nativeCacheId: 901, durationMs: 10, generationId: GENERATION });
    await vi.advanceTimersByTimeAsync(0);
    expect(unloaded).toEqual([901]);

    m.setGain('perc', 0.7);
    await vi.advanceTimersByTimeAsync(180);
    expect(unloaded).toEqual([901, 902]);
  });

  it('plays the ready remix, and frees everything it made on CLOSE', async () => {
    const { m, fake, unloaded, statuses } = matrix();
    await m.open(500);
    await vi.advanceTimersByTimeAsync(0);
    await m.previewRemix();
    expect(fake.argsOf('play_cached_audio')).toEqual([{ sampleId: 901, pitchSemitones: 0, volume: 80 }]);
    expect(remixCalls(fake)).toHaveLength(1);
    expect(statuses.at(-1)).toBe('REMIX PREVIEW');
    await vi.advanceTimersByTimeAsync(1500);
    expect(statuses.at(-1)).toBe('SOURCE MATRIX READY');
    expect(unloaded).toEqual([]);
    await m.close();
    expect(unloaded).toEqual([901]);
    expect(fake.names().slice(-2)).toEqual(['cancel_plexwell_matrix_pending', 'release_plexwell_matrix']);
    expect(m.view.open).toBe(false);
  });
});

describe('source matrix respin, apply and export', () => {
  it('respins a layer into a pending replacement and remixes it', async () => {
    const { m, fake, statuses } = matrix({
      respin_plexwell_matrix_layer: {
        generationId: GENERATION, layer: 'kick', pendingFile: 'TSSRN_Orrin_Kick_33333.wav', sourceName: 'TSSRN_Orrin_Kick_33333.wav',
        nativePath: 'tessarine-cache://k2', durationMs: 800,
      },
    });
    await m.open(500);
    await m.respin('kick');
    expect(m.view.stems.kick).toMatchObject({ source_name: 'TSSRN_Orrin_Kick_33333.wav', pendingFile: 'TSSRN_Orrin_Kick_33333.wav', nativePath: 'tessarine-cache://k2' });
    expect(statuses.slice(-2)).toEqual(['RESPINNING KICK...', 'KICK READY']);
    expect(fake.names().filter((n) => n === 'prepare_plexwell_matrix')).toHaveLength(2);
    expect(fake.argsOf('prefetch_plexwell_matrix_layer').at(-1)).toEqual({ generationId: GENERATION, layer: 'kick' });
    await m.close();
  });

  it('applies a remix as a new tray entry without layers and closes', async () => {
    const { m, tray, fake, statuses } = matrix();
    tray.prepend({ id: 10_000, name: 'TSSRN_other.wav' });
    await m.open(500);
    const entry = await m.apply();
    expect(entry).toMatchObject({ name: 'TSSRN_Kit_CustomMorph_12345_v2.wav', native_cache_id: 333, artistA: 'Orrin Vale', generationId: GENERATION });
    expect(entry!.stems).toBeUndefined();
    expect(tray.list()[0]).toBe(entry);
    expect(new Set(tray.list().map((s) => s.id)).size).toBe(tray.count());
    expect(fake.argsOf('remix_plexwell_matrix').at(-1)).toEqual({ generationId: GENERATION, gains: { kick: 0.5, perc: 0.2 }, commit: true });
    expect(statuses).toContain('REMIX APPLIED');
    expect(m.view.open).toBe(false);
  });

  it('exports the layers in category order with ids that never collide', async () => {
    const { m, tray, unloaded, setNow } = matrix({ clone_plexwell_matrix_layers: { kick: 81, perc: 82, foley: 83 } });
    setNow(20_000);
    tray.prepend({ id: 20_000, name: 'TSSRN_same_ms.wav' });
    await m.open(500);
    const entries = await m.exportLayers();
    expect(entries.map((e) => [e.name, e.native_cache_id, e.artistA])).toEqual([
      ['TSSRN_LAYER_KICK_TSSRN_Orrin_Kick_11111.wav', 81, 'Orrin Vale'],
      ['TSSRN_LAYER_PERC_TSSRN_Orrin_Perc_22222.wav', 82, 'Orrin Vale'],
    ]);
    const ids = tray.list().map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    await new Promise((r) => setTimeout(r, 0));
    // The clone of a layer the export did not take goes; the tray keeps its own.
    expect(unloaded).toEqual([83]);
  });
});
