import { describe, expect, it } from 'vitest';
import { forgeKit } from './forgeTestKit';
import { SPANLINK_HOLDER } from './spanlink';
import { neighbours, prefetchWindow, readCandidates, stepIndex } from './spanlinkWindow';

const candidates = (n: number) => [...Array(n)].map((_, i) => ({ asset_id: `asset-${String(i).padStart(12, '0')}`, sample_id: 500 + i, artist: `ART${i}`, category: 'snare' }));
const keys = (n: number, ...indices: number[]) => new Set(indices.map((i) => candidates(n)[i].asset_id));

describe('the prefetch window and stepping', () => {
  it.each([
    ['three candidates, index 0: all three', 3, 0, [0, 1, 2]],
    ['five, index 0: wraps both ways', 5, 0, [0, 1, 2, 3, 4]],
    ['eight, index 0', 8, 0, [6, 7, 0, 1, 2]],
    ['eight, index 7', 8, 7, [5, 6, 7, 0, 1]],
    ['one candidate', 1, 0, [0]],
  ])('%s', (_name, n, index, expected) => {
    expect(prefetchWindow(candidates(n), index)).toEqual(keys(n, ...expected));
  });

  it.each([
    [3, 0, -1, 2], [3, 2, 1, 0], [3, 1, 1, 2], [20, 0, -1, 19], [1, 0, 1, 0],
  ] as const)('with %i candidates, index %i stepped %i lands on %i', (n, index, direction, expected) => {
    expect(stepIndex(index, n, direction)).toBe(expected);
  });

  it('neighbours never repeat or include the index itself', () => {
    expect(neighbours(0, 3, 1)).toEqual([2, 1]);
    expect(neighbours(0, 3, 2)).toEqual([1, 2]);
    expect(neighbours(0, 2, 1)).toEqual([1]);
    expect(neighbours(0, 1, 1)).toEqual([]);
  });

  it('candidates are keyed by asset id, else by library id; unusable and repeated ones are dropped', () => {
    expect(readCandidates({ candidates: [
      { asset_id: 'a'.repeat(16), sample_id: 1, artist: 'X', score: 0.5 }, { sample_id: 7, filename: 'f.wav' },
      { asset_id: 'a'.repeat(16) }, { artist: 'none' }, 'junk', { sample_id: 1.5 },
    ] })).toEqual([{ asset_id: 'a'.repeat(16), sample_id: 1, artist: 'X', score: 0.5 }, { sample_id: 7, filename: 'f.wav' }]);
  });
});

// A forge with a transient and a tail and a SPANLINK service answering
// `count` candidates; each prepared candidate is cached as a new sample.
async function spanlinkKit(count = 3, script: Record<string, unknown> = {}) {
  let nextSample = 900;
  const k = forgeKit({
    scan_my_samples_root: [{ name: 'Hits', relative_path: 'Hits', files: ['/s/Hits/a.wav'] },
      { name: 'Tails', relative_path: 'Tails', files: ['/s/Tails/t.wav'] }],
    export_cached_audio: (a: Record<string, unknown>) => `/tmp/tessarine_dravel_${a.sampleId}_1.wav`,
    embed_driftle_anchor: (_a: Record<string, unknown>, n: number) => ({ success: true, sample_id: -100 - n, reused: false }),
    search_driftle_candidates: { success: true, candidates: candidates(count) },
    load_driftle_candidate: (a: Record<string, unknown>) => ({
      success: true, name: `${a.artist}.wav`, sample_rate: 48000, frames: 4800, duration_ms: 100, waveform: [0.2],
      artist: a.artist, category: a.category, region: 'body', sample_id: a.sampleId, audio_base64: 'UklGRg==',
    }),
    cache_server_audio_base64: () => ({ nativeCacheId: ++nextSample, cacheUri: `tessarine-cache://${'c'.repeat(63)}${nextSample % 10}` }),
    ...script,
  }, { sleep: async () => {} });
  await k.forge.scanRoot();
  await k.forge.choose('transient', 'MY SAMPLES', 'Hits');
  await k.forge.choose('tail', 'MY SAMPLES', 'Tails');
  return k;
}

const preparedIds = (k: Awaited<ReturnType<typeof spanlinkKit>>) =>
  [901, 902, 903, 904, 905, 906, 907, 908, 909, 910].filter((id) => k.registry.holderCount(id) > 0);

describe('SPANLINK mode', () => {
  it('embeds sample 1 then sample 3, searches, loads candidate 0 into the body and prepares its window', async () => {
    const k = await spanlinkKit(3);
    await k.forge.spanlink.start();
    await new Promise((r) => setTimeout(r, 0));
    const embeds = k.fake.argsOf('embed_driftle_anchor');
    expect(embeds.map((a) => a.inputPath)).toEqual([
      `/tmp/tessarine_dravel_${k.forge.samples.id('transient')}_1.wav`, `/tmp/tessarine_dravel_${k.forge.samples.id('tail')}_1.wav`]);
    expect(embeds[0]).toMatchObject({ category: 'Drums', deleteAfter: true });
    expect(k.fake.argsOf('search_driftle_candidates')).toEqual([{ sample1Id: -101, sample3Id: -102, limit: 20 }]);
    expect(k.forge.state.regions.transient?.sample_id).toBe(-101);
    const v = k.forge.spanlink.view;
    expect([v.on, v.thinking, v.candidates.length, v.index, v.status]).toEqual([true, false, 3, 0, 'SPANLINK READY']);
    expect(k.forge.state.bodyEnabled).toBe(true);
    expect(k.forge.state.artists.body).toBe('ART0');
    expect(k.forge.samples.id('body')).toBe(901);
    // All three are in the window and prepared once each.
    expect(k.fake.argsOf('load_driftle_candidate').map((a) => a.artist).sort()).toEqual(['ART0', 'ART1', 'ART2']);
    expect(k.statuses).toEqual(expect.arrayContaining(['PREPARING SPANLINK...', 'EMBEDDING TRANSIENT...', 'EMBEDDING TAIL...',
      'SEARCHING SPANLINK...', 'PRELOADING SPANLINK...', 'SPANLINK READY']));
  });

  it('stepping up from index 0 wraps to the last; the body takes prepared samples without unloading them', async () => {
    const k = await spanlinkKit(3);
    await k.forge.spanlink.start();
    await new Promise((r) => setTimeout(r, 0));
    const loads = k.fake.argsOf('load_driftle_candidate').length;
    await k.forge.spanlink.step(-1);
    expect(k.forge.spanlink.view.index).toBe(2);
    expect(k.forge.state.artists.body).toBe('ART2');
    await k.forge.spanlink.step(1);
    expect(k.forge.spanlink.view.index).toBe(0);
    expect(k.fake.argsOf('load_driftle_candidate')).toHaveLength(loads);
    expect(k.unloaded()).not.toContain(901);
    // Ending the mode lets the prepared candidates go, not the body's own.
    await k.forge.spanlink.end();
    expect(preparedIds(k)).toEqual([k.forge.samples.id('body')]);
    expect(k.registry.holderCount(k.forge.samples.id('body')!)).toBe(1);
    expect(k.forge.spanlink.view).toMatchObject({ on: false, candidates: [], status: 'READY' });
  });

  it('moving along eight candidates drops what leaves the window and prepares what enters it', async () => {
    const k = await spanlinkKit(8);
    await k.forge.spanlink.start();
    await new Promise((r) => setTimeout(r, 0));
    expect(k.fake.argsOf('load_driftle_candidate').map((a) => a.artist).sort()).toEqual(['ART0', 'ART1', 'ART2', 'ART6', 'ART7']);
    await k.forge.spanlink.step(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(k.fake.argsOf('load_driftle_candidate').map((a) => a.artist)).toContain('ART3');
    // ART6 left the window: its sample is unloaded.
    const art6 = 900 + 1 + k.fake.argsOf('load_driftle_candidate').findIndex((a) => a.artist === 'ART6');
    expect(k.unloaded()).toContain(art6);
  });

  it.each([
    ['a positive embedding id', { embed_driftle_anchor: { success: true, sample_id: 42 } }, 'SPANLINK EMBEDDING ERROR', false],
    ['an unsuccessful embedding', { embed_driftle_anchor: { success: false, sample_id: -4 } }, 'SPANLINK EMBEDDING ERROR', false],
    ['an empty candidate list', { search_driftle_candidates: { success: true, candidates: [] } }, 'SPANLINK SEARCH ERROR', true],
    ['a candidate without audio', { load_driftle_candidate: { name: 'x', sample_rate: 48000, frames: 1, duration_ms: 1 } }, 'SPANLINK SEARCH ERROR', true],
  ])('%s: the status says so and nothing is kept', async (_name, script, status, on) => {
    const k = await spanlinkKit(3, script);
    await k.forge.spanlink.start();
    const v = k.forge.spanlink.view;
    expect([v.status, v.on, v.candidates.length, v.thinking]).toEqual([status, on, 0, false]);
    // A refused embedding searches nothing and stores no anchor; a failed search keeps the anchors.
    expect(k.fake.names().includes('search_driftle_candidates')).toBe(on);
    expect(k.forge.state.regions.transient?.sample_id).toBe(on ? -101 : undefined);
    expect(preparedIds(k)).toEqual([]);
  });

  it('needs sample 1 and sample 3; RATTLEX mode ends it and refuses steps', async () => {
    const k = await spanlinkKit(3);
    await k.forge.reset();
    await k.forge.spanlink.start();
    expect(k.forge.spanlink.view).toMatchObject({ on: false, status: 'LOAD SAMPLE 1 AND SAMPLE 3' });

    const again = await spanlinkKit(3);
    await again.forge.spanlink.start();
    again.forge.setSnareMode(true);
    await new Promise((r) => setTimeout(r, 0));
    expect(again.forge.spanlink.view.on).toBe(false);
    expect(preparedIds(again)).toEqual([again.forge.samples.id('body')]);
  });

  it('a preparation that finishes after the mode ended is released and fails as expired', async () => {
    let release!: (v: unknown) => void;
    const k = await spanlinkKit(3);
    await k.forge.spanlink.start();
    await new Promise((r) => setTimeout(r, 0));
    await k.forge.spanlink.end();
    k.fake.answer('load_driftle_candidate', () => new Promise((r) => { release = r; }));
    const late = k.forge.spanlink.prepare({ asset_id: 'late-asset-000000', artist: 'LATE' }, 0);
    await new Promise((r) => setTimeout(r, 0));
    release({ name: 'late.wav', sample_rate: 48000, frames: 1, duration_ms: 1, audio_base64: 'UklGRg==' });
    await expect(late).rejects.toBe('DRIFTLE candidate preparation expired');
    expect(k.unloaded()).toContain(904);
    expect(k.registry.holderCount(904)).toBe(0);
    expect(SPANLINK_HOLDER).toBe('rondelay-spanlink');
  });
});
