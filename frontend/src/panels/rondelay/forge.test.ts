import { afterEach, describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { forgeKit, wavInfo } from './forgeTestKit';
import { RegionSamples } from './regionSamples';
import { ShuffleBags } from './shuffleBag';
import { libraryRequest, pickerLabel, pickerSources } from './sources';
import { fetchCatalogue, fetchUtility, LIST_REQUEST, listUrl, readCatalogue } from '../../model/libraryLists';

describe('MY SAMPLES shuffle bag', () => {
  it('deals every file of a folder once before any repeats, per folder', () => {
    const bags = new ShuffleBags(() => 0.3);
    const files = ['a', 'b', 'c', 'd'];
    const first = [0, 1, 2, 3].map(() => bags.draw('Kicks', files));
    expect([...first].sort()).toEqual(files);
    const second = [0, 1, 2, 3].map(() => bags.draw('Kicks', files));
    expect([...second].sort()).toEqual(files);
    expect(bags.draw('Snares', ['s'])).toBe('s');
    expect(() => bags.draw('Empty', [])).toThrow();
    try { bags.draw('Empty', []); } catch (e) { expect(e).toBe('No WAV files found in Empty'); }
  });

  it('a file gone from the folder is never dealt', () => {
    const bags = new ShuffleBags(() => 0);
    bags.draw('K', ['a', 'b', 'c']);
    const rest = [bags.draw('K', ['a', 'b']), bags.draw('K', ['a', 'b'])];
    expect(rest.every((f) => f !== 'c')).toBe(true);
  });
});

describe('region samples through the registry', () => {
  function kit() {
    const unloaded: number[] = [];
    const registry = new SampleIdRegistry(async (id) => { unloaded.push(id); });
    return { registry, unloaded, samples: new RegionSamples(registry) };
  }

  it('two regions from one file share the id; replacing one keeps the other loaded', async () => {
    const { samples, unloaded } = kit();
    await samples.replace('body', 7);
    await samples.replace('tail', 7);
    await samples.replace('body', 8);
    expect(unloaded).toEqual([]);
    await samples.replace('tail', 9);
    expect(unloaded).toEqual([7]);
  });

  it('a reload that answers the same id never unloads it in between', async () => {
    const { samples, unloaded, registry } = kit();
    await samples.replace('transient', 5);
    await samples.replace('transient', 5);
    expect(unloaded).toEqual([]);
    expect(registry.holderCount(5)).toBe(1);
  });

  it('a swap exchanges holds without an unload, and release lets go of all', async () => {
    const { samples, unloaded, registry } = kit();
    await samples.replace('transient', 1);
    await samples.replace('body', 2);
    samples.swap('transient', 'body');
    await Promise.resolve();
    expect(samples.all()).toMatchObject({ transient: 2, body: 1 });
    expect(unloaded).toEqual([]);
    await samples.clear('transient');
    expect(unloaded).toEqual([2]);
    expect(registry.holderCount(1)).toBe(1);
    await samples.releaseAll();
    expect(unloaded).toEqual([2, 1]);
  });
});

describe('loading regions', () => {
  it('MY SAMPLES: scan, draw, inspect, cache; the transient switches on and runs to the end', async () => {
    const k = forgeKit();
    await k.forge.scanRoot();
    expect(k.fake.argsOf('scan_my_samples_root')).toEqual([{ rootPath: '/s' }]);
    expect(await k.forge.choose('transient', 'MY SAMPLES', 'Drums')).toBe(true);
    const inspect = k.fake.argsOf('inspect_my_sample')[0];
    expect(inspect).toMatchObject({ folder: 'Drums', region: 'transient' });
    expect(k.fake.argsOf('cache_audio_file')).toEqual([{ inputPath: inspect.inputPath }]);
    const v = k.forge.store.get();
    expect(v.forge.transientEnabled).toBe(true);
    expect(v.forge.transientEnd).toBe(1000);
    expect(v.forge.artists.transient).toBe('MY SAMPLES');
    expect(v.forge.regions.transient?.name).toBe(String(inspect.inputPath).split('/').pop());
    expect(v.samples.transient).toBeGreaterThan(0);
  });

  it('body and tail files are cached with a 30 ms head trim and fade', async () => {
    const k = forgeKit();
    await k.forge.scanRoot();
    await k.forge.choose('body', 'MY SAMPLES', 'Drums');
    expect(k.fake.argsOf('cache_audio_file_trimmed')[0]).toMatchObject({ trimStartMs: 30, fadeInMs: 30 });
    expect(k.forge.state.bodyEnabled).toBe(true);
  });

  it('a scan failure leaves an empty list and logs', async () => {
    const k = forgeKit();
    k.fake.fail('scan_my_samples_root', 'Could not open MY SAMPLES root: gone');
    await k.forge.scanRoot();
    expect(k.forge.store.get().folders).toEqual([]);
    expect(k.logs[0][0]).toBe('[THE FORGE] MY SAMPLES scan failed:');
  });

  it('a reload caches the new sample first and then lets the old one go', async () => {
    const k = forgeKit();
    await k.forge.scanRoot();
    await k.forge.choose('transient', 'MY SAMPLES', 'Drums');
    const first = k.forge.samples.id('transient')!;
    await k.forge.reload('transient');
    const second = k.forge.samples.id('transient')!;
    expect(second).not.toBe(first);
    const names = k.fake.names();
    expect(names.lastIndexOf('cache_audio_file')).toBeLessThan(names.lastIndexOf('unload_cached_audio'));
    expect(k.unloaded()).toEqual([first]);
  });

  it('a failed reload leaves the region, its sample and its record as they were', async () => {
    const k = forgeKit();
    await k.forge.scanRoot();
    await k.forge.choose('transient', 'MY SAMPLES', 'Drums');
    const before = k.forge.store.get();
    k.fake.fail('cache_audio_file', 'Could not decode');
    expect(await k.forge.reload('transient')).toBe(false);
    const after = k.forge.store.get();
    expect(after.samples.transient).toBe(before.samples.transient);
    expect(after.forge.regions.transient).toEqual(before.forge.regions.transient);
    expect(k.unloaded()).toEqual([]);
  });

  it('two regions loaded from one file share one engine id; replacing one leaves the other playable', async () => {
    const k = forgeKit({ scan_my_samples_root: [{ name: 'One', relative_path: 'One', files: ['/s/One/x.wav'] }] });
    await k.forge.scanRoot();
    await k.forge.choose('transient', 'MY SAMPLES', 'One');
    await k.forge.choose('overtone', 'MY SAMPLES', 'One');
    const shared = k.forge.samples.id('transient');
    expect(k.forge.samples.id('overtone')).toBe(shared);
    k.fake.answer('cache_audio_file', 999);
    await k.forge.reload('overtone');
    expect(k.unloaded()).toEqual([]);
    expect(k.forge.samples.id('transient')).toBe(shared);
  });

  it('TRAY SAMPLES: clone with the region trim; a deleted entry fails without changing the region', async () => {
    const k = forgeKit({
      clone_cached_audio_for_rondelay: { nativeCacheId: 55, sampleRate: 48000, frames: 4800, durationMs: 100, waveform: [0.2] },
    });
    k.setTray([{ id: 3, name: 'TSSRN_Hit_12345.wav', native_cache_id: 9 }]);
    expect(await k.forge.choose('tail', 'TRAY SAMPLES', '3')).toBe(true);
    expect(k.fake.argsOf('clone_cached_audio_for_rondelay')).toEqual([{ sampleId: 9, trimStartMs: 30, fadeInMs: 30 }]);
    expect(k.forge.state.regions.tail).toMatchObject({ name: 'TSSRN_Hit_12345.wav', duration_ms: 100, frames: 4800 });
    expect(k.forge.samples.id('tail')).toBe(55);
    k.setTray([]);
    const before = k.forge.store.get().forge;
    expect(await k.forge.reload('tail')).toBe(false);
    expect(k.logs.at(-1)?.[1]).toBe('That tray sample is no longer available');
    expect(k.forge.store.get().forge).toBe(before);
    expect(k.fake.argsOf('clone_cached_audio_for_rondelay')).toHaveLength(1);
  });

  it('a library region: drawn with the source words, base64 cached, record takes the cache reference', async () => {
    const k = forgeKit({
      load_library_region: { success: true, artist: 'foley', category: 'washy', region: 'body', name: 'Washy 1', sample_rate: 48000,
        frames: 4800, duration_ms: 100, waveform: [0.1], sample_id: 4, audio_base64: 'UklGRg==' },
      cache_server_audio_base64: { nativeCacheId: 77, cacheUri: 'tessarine-cache://' + 'a'.repeat(64), sizeBytes: 4, reused: false },
    });
    expect(await k.forge.choose('body', 'FOLEY LIBRARY', 'washy')).toBe(true);
    expect(k.fake.argsOf('load_library_region')).toEqual([{ artist: 'foley', category: 'washy', region: 'body', source: 'foley' }]);
    expect(k.fake.argsOf('cache_server_audio_base64')).toEqual([{ audioBase64: 'UklGRg==', trimStartMs: 30, fadeInMs: 30 }]);
    const record = k.forge.state.regions.body!;
    expect(record.source_file).toBe('tessarine-cache://' + 'a'.repeat(64));
    expect(record.cache_uri).toBe(record.source_file);
    expect('audio_base64' in record).toBe(false);
    expect(k.forge.samples.id('body')).toBe(77);
  });

  it.each([
    ['not an object', 'oops'],
    ['a name that is not text', { name: { html: '<b>x</b>' }, sample_rate: 48000, frames: 1, duration_ms: 1, audio_base64: 'AA==' }],
    ['no duration', { name: 'x', sample_rate: 48000, frames: 1, audio_base64: 'AA==' }],
    ['no audio at all', { name: 'x', sample_rate: 48000, frames: 1, duration_ms: 1 }],
  ])('a library answer with %s is refused and leaves the region empty', async (_name, answer) => {
    const k = forgeKit({ load_library_region: answer });
    expect(await k.forge.choose('transient', 'UTILITY', 'click.wav')).toBe(false);
    expect(k.forge.state.regions.transient).toBeNull();
    expect(k.fake.argsOf('cache_server_audio_base64')).toHaveLength(0);
  });

  it.each([
    ['one file: both loads answer the same id', ['/s/K/a.wav'], []],
    ['two files: the lost load gives its own sample back', ['/s/K/a.wav', '/s/K/b.wav'], ['lost']],
  ])('a load that loses to a newer one of the same region (%s)', async (_name, files, unloads) => {
    const k = forgeKit({ scan_my_samples_root: [{ name: 'K', relative_path: 'K', files }] });
    await k.forge.scanRoot();
    k.fake.answer('cache_audio_file', (a: Record<string, unknown>) => (String(a.inputPath).endsWith('a.wav') ? 301 : 302));
    const first = k.forge.choose('transient', 'MY SAMPLES', 'K');
    const second = k.forge.choose('transient', 'MY SAMPLES', 'K');
    expect(await first).toBe(false);
    expect(await second).toBe(true);
    const kept = k.forge.samples.id('transient')!;
    const lost = kept === 301 ? 302 : 301;
    expect(k.unloaded()).toEqual(unloads.map(() => lost));
    expect(k.registry.holderCount(kept)).toBe(1);
  });
});

describe('sources and lists', () => {
  const catalogue = [
    { id: 'current_month', name: 'Month', categories: ['snare'] },
    { id: 'a1', name: 'ARTIST ONE', categories: ['kick', 'snare'] },
  ];

  it('pickers in order, labels joined with the category', () => {
    const sources = pickerSources({
      folders: [{ name: 'Drums / Kicks', relative_path: 'Drums/Kicks', files: [] }],
      tray: [{ id: 1, name: 'Hit.wav', native_cache_id: 4 }, { id: 2, name: 'NoAudio.wav', native_cache_id: null }],
      utility: [{ id: 'u1', name: 'Click Soft' }], catalogue, artistOrder: ['ARTIST ONE'], now: new Date(2026, 11, 16),
    });
    expect(sources.map((s) => s.name)).toEqual(['MY SAMPLES', 'TRAY SAMPLES', 'FOLEY LIBRARY', 'UTILITY', 'DECEMBER PACK', 'ARTIST ONE']);
    expect(sources[1].categories).toEqual([{ value: '1', label: 'Hit.wav' }]);
    const lists = { tray: [{ id: 1, name: 'Hit.wav' }], utility: [{ id: 'u1', name: 'Click Soft' }] };
    expect(pickerLabel('ARTIST ONE', 'snare', lists)).toBe('ARTIST ONE / SNARE');
    expect(pickerLabel('TRAY SAMPLES', '1', lists)).toBe('TRAY SAMPLES / Hit.wav');
    expect(pickerLabel('UTILITY', 'u1', lists)).toBe('UTILITY / Click Soft');
  });

  it.each([
    ['FOLEY LIBRARY', 'clicky', { artist: 'foley', source: 'foley' }],
    ['UTILITY', 'u1', { artist: 'utility', category: 'u1', source: 'utility' }],
    ['DECEMBER PACK', 'snare', { artist: 'current_month', source: 'artist' }],
    ['ARTIST ONE', 'kick', { artist: 'a1', source: 'artist' }],
    ['UNLISTED', 'kick', { artist: 'UNLISTED', source: 'artist' }],
  ])('%s draws with %s', (source, category, expected) => {
    expect(libraryRequest(source, category, 'tail', catalogue)).toMatchObject({ ...expected, region: 'tail' });
  });

  it('catalogue and utility answers keep only well-formed entries', () => {
    expect(readCatalogue({ artists: [
      { id: 'a', name: 'A', categories: ['kick'] },
      { id: 'b', name: 'B', categories: [] },
      { id: 'c', name: 42, categories: ['x'] },
      { id: 'd', name: 'D', categories: ['ok', 7, null] },
      '<script>',
    ] })).toEqual([{ id: 'a', name: 'A', categories: ['kick'] }, { id: 'd', name: 'D', categories: ['ok'] }]);
  });

  it('page fetches carry no token or cookies, follow no redirect, and fail to empty lists', async () => {
    const seen: Array<[string, RequestInit]> = [];
    const fetchFn = async (url: string, init: RequestInit) => {
      seen.push([url, init]);
      if (url.endsWith('/utility')) return { ok: false, json: async () => ({}) };
      return { ok: true, json: async () => ({ artists: [{ id: 'a', name: 'A', categories: ['kick'] }] }) };
    };
    expect(await fetchCatalogue('http://127.0.0.1:9/', fetchFn)).toHaveLength(1);
    expect(await fetchUtility('http://127.0.0.1:9', fetchFn)).toEqual([]);
    expect(seen[0][0]).toBe('http://127.0.0.1:9/desktop-api/api/library/catalogue');
    for (const [, init] of seen) {
      expect(init).toEqual(LIST_REQUEST);
      expect(init.credentials).toBe('omit');
      expect(init.redirect).toBe('error');
      expect(init.headers).toBeUndefined();
    }
    expect(await fetchCatalogue('http://127.0.0.1:9', async () => { throw new TypeError('redirect'); })).toEqual([]);
    expect(listUrl('http://maker.example', '/x')).toBeNull();
    expect(listUrl('https://user:pw@maker.example', '/x')).toBeNull();
    expect(listUrl('https://maker.example/base/', '/x')).toBe('https://maker.example/x');
  });
});

describe('region audition', () => {
  it('caches on demand, plays with the region values, detects pitch; live setters follow its knobs', async () => {
    const k = forgeKit({ get_native_playback_telemetry: { positionSeconds: 0, durationSeconds: 1, playing: true } });
    await k.forge.scanRoot();
    k.forge.replaceState({ ...k.forge.state, regions: { ...k.forge.state.regions, tail: wavInfo('/s/t.wav', 'tail', 800) } });
    k.forge.setParam('tail', 'width', 30);
    k.forge.setParam('tail', 'distMode', 2);
    await k.forge.audition.press('tail');
    expect(k.fake.argsOf('cache_audio_file')).toEqual([{ inputPath: '/s/t.wav' }]);
    expect(k.fake.argsOf('play_kilnworth_region')[0]).toMatchObject({
      part: 2, width: 30, tailMode: 2, tailDist: 0, attack: 0, drive: 0, overtoneDist: 0, regionOptions: 0, regionFadeIn: 0,
    });
    expect(k.forge.store.get().auditioning).toBe('tail');
    await new Promise((r) => setTimeout(r, 0));
    expect(k.forge.store.get().detectedHz.tail).toBe(440);

    k.forge.setParam('tail', 'lpf', 5000); // switched off: nothing to send
    k.forge.setParam('tail', 'lpfOn', true);
    k.forge.setParam('tail', 'lpf', 4000);
    k.forge.setParam('tail', 'dist', 40);
    k.forge.setParam('body', 'sat', 40); // another region
    await new Promise((r) => setTimeout(r, 0));
    expect(k.fake.argsOf('set_kilnworth_audition_filters')).toHaveLength(2);
    expect(k.fake.argsOf('set_kilnworth_audition_filters')[1]).toMatchObject({ lpfEnabled: true, lpfHz: 4000 });
    expect(k.fake.argsOf('set_kilnworth_audition_character')).toEqual([
      { pitchSemitones: 0, volume: 100, part: 2, attack: 0, drive: 0, tailDist: 40, tailMode: 2, overtoneDist: 0, width: 30 },
    ]);

    await k.forge.audition.press('tail');
    expect(k.fake.names().at(-1)).toBe('engine_stop');
    expect(k.forge.store.get().auditioning).toBeNull();
  });

  it('a region already measured from the same start is not measured again when auditioned', async () => {
    const k = forgeKit({ get_native_playback_telemetry: { positionSeconds: 0, durationSeconds: 1, playing: false } });
    await k.forge.scanRoot();
    await k.forge.choose('transient', 'MY SAMPLES', 'Drums');
    await new Promise((r) => setTimeout(r, 0));
    await k.forge.audition.press('transient');
    await new Promise((r) => setTimeout(r, 0));
    expect(k.fake.argsOf('detect_kilnworth_pitch')).toHaveLength(1);
    k.forge.setParam('transient', 'start', 120);
    await k.forge.audition.press('transient'); // the playing region: stops
    await k.forge.audition.press('transient');
    await new Promise((r) => setTimeout(r, 0));
    expect(k.fake.argsOf('detect_kilnworth_pitch').at(-1)).toMatchObject({ sourceStartMs: 120 });
    expect(k.forge.store.get().detectedHz.transient).toBe(440);
  });

  it('the overtone plays from its start with its fades and phase flag, no resonance', async () => {
    const k = forgeKit({ get_native_playback_telemetry: { positionSeconds: 0, durationSeconds: 1, playing: false } });
    k.forge.replaceState({ ...k.forge.state, regions: { ...k.forge.state.regions, overtone: wavInfo('/s/o.wav', 'overtone') } });
    k.forge.setParam('overtone', 'phaseInvert', true);
    k.forge.setParam('overtone', 'mono', 1);
    k.forge.setParam('overtone', 'resonance', 35);
    await k.forge.audition.press('overtone');
    expect(k.fake.argsOf('play_kilnworth_region')[0]).toMatchObject({
      part: 3, sourceStartMs: 0, regionOptions: 3, regionFadeIn: 0, regionFadeOut: 22, overtoneDist: 35, hpfResonance: 0, lpfResonance: 0,
    });
  });

  describe('playback it leaves to nobody', () => {
    afterEach(() => { vi.useRealTimers(); });

    // A forge with a MY SAMPLES transient. The engine's telemetry follows
    // what it was told last; a play answers after `playMs`, so the page's
    // polls run while it starts.
    async function engineKit(playMs = 0) {
      let playing = false;
      const play = () => new Promise((resolve) => setTimeout(() => { playing = true; resolve(null); }, playMs));
      const k = forgeKit({
        get_native_playback_telemetry: () => ({ positionSeconds: 0.2, durationSeconds: 1, playing }),
        engine_stop: () => { playing = false; return null; },
        play_kilnworth_region: play,
        play_kilnworth_preview: play,
      });
      await k.forge.scanRoot();
      await k.forge.choose('transient', 'MY SAMPLES', 'Drums');
      return k;
    }

    it('a region pressed while the main preview plays ends the preview, and its poll leaves the audition alone', async () => {
      vi.useFakeTimers();
      const k = await engineKit(50);
      const started = k.forge.preview.start();
      await vi.advanceTimersByTimeAsync(60);
      await started;
      expect(k.forge.store.get().previewActive).toBe(true);

      const pressed = k.forge.audition.press('transient');
      await vi.advanceTimersByTimeAsync(60);
      await pressed;
      expect(k.forge.store.get()).toMatchObject({ auditioning: 'transient', previewActive: false });
      const stops = k.fake.argsOf('engine_stop').length;
      await vi.advanceTimersByTimeAsync(2000);
      expect(k.fake.argsOf('engine_stop')).toHaveLength(stops);
      expect(k.forge.store.get().auditioning).toBe('transient');
      k.forge.setParam('transient', 'vol', 40);
      await vi.advanceTimersByTimeAsync(0);
      expect(k.fake.argsOf('set_kilnworth_audition_character').at(-1)).toMatchObject({ volume: 40 });
    });

    it('a region pressed while the main preview is still starting plays, and the voided start plays nothing after it', async () => {
      vi.useFakeTimers();
      const k = await engineKit(50);
      const started = k.forge.preview.start();
      await vi.advanceTimersByTimeAsync(10);
      expect(k.forge.store.get().previewStarting).toBe(true);

      const pressed = k.forge.audition.press('transient');
      await vi.advanceTimersByTimeAsync(120);
      await Promise.all([started, pressed]);
      expect(k.fake.argsOf('play_kilnworth_region')).toHaveLength(1);
      expect(k.fake.argsOf('set_kilnworth_main_preview_pitch')).toHaveLength(0);
      expect(k.forge.store.get()).toMatchObject({ auditioning: 'transient', previewActive: false, previewStarting: false });
      await vi.advanceTimersByTimeAsync(2000);
      expect(k.forge.store.get().auditioning).toBe('transient');
      // A press of the main preview now starts it again.
      const again = k.forge.preview.press();
      await vi.advanceTimersByTimeAsync(60);
      await again;
      expect(k.forge.store.get()).toMatchObject({ auditioning: null, previewActive: true });
    });

    it('a main-preview press queued behind a voided start gives way to a region pressed after it', async () => {
      vi.useFakeTimers();
      const k = await engineKit(200);
      await k.forge.choose('body', 'MY SAMPLES', 'Drums');
      const started = k.forge.preview.start();
      await vi.advanceTimersByTimeAsync(10);
      const transient = k.forge.audition.press('transient');
      await vi.advanceTimersByTimeAsync(0);
      const queued = k.forge.preview.press();
      const body = k.forge.audition.press('body');
      await vi.advanceTimersByTimeAsync(1000);
      await Promise.all([started, transient, queued, body]);
      expect(k.forge.store.get()).toMatchObject({ auditioning: 'body', previewActive: false, previewStarting: false });
      expect(k.fake.argsOf('play_kilnworth_preview')).toHaveLength(1);
    });

    // A region with no engine sample is cached when pressed; its caching
    // takes 400 ms, longer than the start it overtakes. Switched off, it
    // leaves the main preview ready.
    async function uncachedOvertone(k: Awaited<ReturnType<typeof engineKit>>) {
      await k.forge.choose('overtone', 'MY SAMPLES', 'Drums');
      k.forge.switchRegion('overtone', false);
      await k.forge.samples.clear('overtone');
      k.fake.answer('cache_audio_file', () => new Promise((resolve) => setTimeout(() => resolve(900), 400)));
    }

    it.each([
      ['a main-preview press queued behind a voided start', async (k: Awaited<ReturnType<typeof engineKit>>) => {
        const started = k.forge.preview.start();
        await vi.advanceTimersByTimeAsync(10);
        const transient = k.forge.audition.press('transient');
        await vi.advanceTimersByTimeAsync(0);
        const queued = k.forge.preview.press();
        expect(k.forge.store.get().previewQueued).toBe(true);
        return [started, transient, queued];
      }],
      ['a main preview still starting', async (k: Awaited<ReturnType<typeof engineKit>>) => {
        const started = k.forge.preview.start();
        await vi.advanceTimersByTimeAsync(10);
        expect(k.forge.store.get().previewStarting).toBe(true);
        return [started];
      }],
    ])('%s gives way to a region whose audio must first be cached', async (_name, before) => {
      vi.useFakeTimers();
      const k = await engineKit(200);
      await uncachedOvertone(k);
      const running = await before(k);
      const overtone = k.forge.audition.press('overtone');
      expect(k.forge.store.get()).toMatchObject({ previewQueued: false, previewStarting: false });
      await vi.advanceTimersByTimeAsync(1500);
      await Promise.all([...running, overtone]);
      expect(k.forge.store.get()).toMatchObject({ auditioning: 'overtone', previewActive: false, previewQueued: false });
      expect(k.fake.argsOf('play_kilnworth_preview')).toHaveLength(1);
      expect(k.fake.argsOf('set_kilnworth_main_preview_pitch')).toHaveLength(0);
      expect(k.fake.argsOf('play_kilnworth_region').at(-1)).toMatchObject({ sampleId: 900, part: 3 });
    });

    it('a waiting main-preview press shows on the button and a second press takes it back', async () => {
      vi.useFakeTimers();
      const k = await engineKit(200);
      const started = k.forge.preview.start();
      await vi.advanceTimersByTimeAsync(10);
      const transient = k.forge.audition.press('transient');
      await vi.advanceTimersByTimeAsync(0);
      const queued = k.forge.preview.press();
      expect(k.forge.store.get()).toMatchObject({ previewQueued: true, previewActive: false });
      const cancel = k.forge.preview.press();
      expect(k.forge.store.get().previewQueued).toBe(false);
      await vi.advanceTimersByTimeAsync(1000);
      await Promise.all([started, transient, queued, cancel]);
      expect(k.fake.argsOf('play_kilnworth_preview')).toHaveLength(1);
      expect(k.forge.store.get()).toMatchObject({ auditioning: 'transient', previewActive: false, previewQueued: false });
      // Pressed again with nothing running, it plays.
      const later = k.forge.preview.press();
      await vi.advanceTimersByTimeAsync(1000);
      await later;
      expect(k.forge.store.get()).toMatchObject({ auditioning: null, previewActive: true });
    });

    it.each([
      ['loading that region again', (k: Awaited<ReturnType<typeof engineKit>>) => k.forge.reload('transient'), true],
      ['unmounting the panel', (k: Awaited<ReturnType<typeof engineKit>>) => k.forge.unmount(), false],
    ])('%s stops its audition in the engine before its sample goes', async (_name, act, audible) => {
      const k = await engineKit();
      const first = k.forge.samples.id('transient')!;
      await k.forge.audition.press('transient');
      expect(k.forge.store.get().auditioning).toBe('transient');
      const from = k.fake.names().length;
      await act(k);
      const names = k.fake.names().slice(from);
      expect(names).toContain('engine_stop');
      expect(names.indexOf('engine_stop')).toBeLessThan(names.indexOf('unload_cached_audio'));
      expect(k.unloaded()).toEqual([first]);
      expect(k.forge.store.get().auditioning).toBeNull();
      expect(k.forge.samples.id('transient') !== null).toBe(audible);
    });

    it('a press on a region without audio leaves the main preview playing', async () => {
      const k = await engineKit();
      await k.forge.preview.start();
      const stops = k.fake.argsOf('engine_stop').length;
      await k.forge.audition.press('body');
      expect(k.forge.store.get()).toMatchObject({ previewActive: true, auditioning: null });
      expect(k.fake.argsOf('engine_stop')).toHaveLength(stops);
      await k.forge.stopAll();
    });

    it('a region load while another region auditions leaves that audition playing', async () => {
      const k = await engineKit();
      await k.forge.audition.press('transient');
      const from = k.fake.names().length;
      await k.forge.choose('body', 'MY SAMPLES', 'Drums');
      expect(k.fake.names().slice(from)).not.toContain('engine_stop');
      expect(k.forge.store.get().auditioning).toBe('transient');
    });
  });
});
