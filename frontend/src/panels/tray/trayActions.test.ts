import { describe, expect, it, vi } from 'vitest';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { offersSourceMatrix } from '../../model/traySample';
import { TrayActions, UPLOAD_TITLE, offersResampling } from './trayActions';
import { TrayStore } from '../../model/trayStore';
import type { TraySample } from '../../model/traySample';

function fixture(script: Parameters<typeof fakeChannel>[0] = {}) {
  const fake = fakeChannel({ cache_audio_file: 31, export_cached_audio: '/tmp/tessarine-0/tessarine_up.wav', ...script });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  const logs: string[] = [];
  const statuses: string[] = [];
  const store = new TrayStore({ channel: fake.channel, sampleIds, log: (m) => logs.push(m), now: () => 7000 });
  let playing: number | null = null;
  const deps = {
    openDialog: vi.fn(async (_o: unknown): Promise<string | null> => '/music/My Kick.flac'),
    saveDialog: vi.fn(async (_o: unknown): Promise<string | null> => '/out/kick'),
    fullStop: vi.fn(async () => { playing = null; }),
    detectPitch: vi.fn(),
    openRackCard: vi.fn(),
    openSourceMatrix: vi.fn(() => false),
    openQuorvaneSuite: vi.fn(() => true),
  };
  const actions = new TrayActions({
    channel: fake.channel, store, sampleIds, setStatus: (s) => statuses.push(s), playingId: () => playing,
    log: (m) => logs.push(m), ...deps,
  });
  return { fake, store, actions, unloaded, sampleIds, logs, statuses, deps, setPlaying: (id: number) => { playing = id; } };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('tray upload', () => {
  it('caches, writes a render file and prepends a LOCAL entry held by the tray', async () => {
    const f = fixture();
    const sample = await f.actions.upload();
    expect(f.deps.openDialog).toHaveBeenCalledWith({
      title: UPLOAD_TITLE, filters: [{ name: 'Audio', extensions: ['wav', 'aif', 'aiff', 'mp3', 'flac'] }],
    });
    expect(f.fake.names()).toEqual(['init_audio_engine', 'cache_audio_file', 'export_cached_audio']);
    expect(f.fake.argsOf('cache_audio_file')).toEqual([{ inputPath: '/music/My Kick.flac' }]);
    expect(sample).toMatchObject({
      id: 7000, url: '/tmp/tessarine-0/tessarine_up.wav', native_path: '/tmp/tessarine-0/tessarine_up.wav',
      native_cache_id: 31, isUserUpload: true, artistA: 'LOCAL', morphEnabled: false,
    });
    expect(sample?.name).toMatch(/^TSSRN_My_Kick_\d{5}\.wav$/);
    expect(f.store.list()[0]).toBe(f.store.lookup(7000));
    expect(f.sampleIds.holderCount(31)).toBe(1);
    expect(f.deps.detectPitch).toHaveBeenCalledOnce();
    expect(f.statuses).toEqual(['SELECT SAMPLE...', 'IMPORTING SAMPLE...', 'UPLOAD READY']);
  });

  it('two uploads never share a five-digit id', async () => {
    const f = fixture();
    const a = await f.actions.upload();
    const b = await f.actions.upload();
    expect(a?.name.slice(-9)).not.toBe(b?.name.slice(-9));
    expect(a?.id).not.toBe(b?.id);
  });

  it('a cancelled dialog returns to READY without touching the engine', async () => {
    const f = fixture();
    f.deps.openDialog.mockResolvedValueOnce(null);
    expect(await f.actions.upload()).toBeNull();
    expect(f.statuses).toEqual(['SELECT SAMPLE...', 'READY']);
    expect(f.fake.names()).toEqual([]);
  });

  it('unloads the cached audio when the render file cannot be written', async () => {
    const f = fixture();
    f.fake.fail('export_cached_audio', 'disk full');
    expect(await f.actions.upload()).toBeNull();
    await settle();
    expect(f.unloaded).toEqual([31]);
    expect(f.store.count()).toBe(0);
    expect(f.logs).toEqual(['Sample upload failed:']);
    expect(f.statuses.at(-1)).toBe('UPLOAD ERROR');
  });

  it('an undecodable file gives UPLOAD ERROR', async () => {
    const f = fixture();
    f.fake.fail('cache_audio_file', 'Unsupported format');
    expect(await f.actions.upload()).toBeNull();
    expect(f.statuses.at(-1)).toBe('UPLOAD ERROR');
    expect(f.logs).toEqual(['Could not prepare instant tray playback:', 'Sample upload failed:']);
  });
});

describe('tray save', () => {
  const stored = (extra: Partial<TraySample> = {}): TraySample => ({
    id: 5, name: 'TSSRN_TSSRN_Foo_wav', native_path: '/tmp/tessarine-0/tessarine_a.wav', ...extra,
  });

  it.each([
    ['/out/kick', '/out/kick.wav'],
    ['/out/KICK.WAV', '/out/KICK.WAV'],
    ['/out/kick.wave', '/out/kick.wave.wav'],
  ])('saving to %s copies the render file to %s', async (chosen, written) => {
    const f = fixture();
    f.store.prepend(stored());
    f.deps.saveDialog.mockResolvedValueOnce(chosen);
    expect(await f.actions.save(5)).toBe(written);
    expect(f.deps.saveDialog).toHaveBeenCalledWith({ title: 'Save sample', defaultPath: 'TSSRN_Foo.wav', filters: [{ name: 'WAV audio', extensions: ['wav'] }] });
    expect(f.fake.argsOf('copy_native_audio_file')).toEqual([{ inputPath: '/tmp/tessarine-0/tessarine_a.wav', outputPath: written }]);
    expect(f.statuses).toEqual(['SAMPLE SAVED']);
  });

  it.each([
    ['a library reference', { native_path: `tessarine-cache://${'b'.repeat(64)}`, native_cache_id: 9 }],
    ['only an engine sample', { native_path: null, native_cache_id: 9 }],
  ])('writes %s out first', async (_case, extra) => {
    const f = fixture();
    f.store.prepend(stored(extra));
    await f.actions.save(5);
    expect(f.fake.argsOf('export_cached_audio')).toEqual([{ sampleId: 9 }]);
    expect(f.fake.argsOf('copy_native_audio_file')[0].inputPath).toBe('/tmp/tessarine-0/tessarine_up.wav');
  });

  it('brings a library reference without an engine sample into the engine before saving it', async () => {
    const f = fixture({ cache_audio_file: 44 });
    const reference = `tessarine-cache://${'c'.repeat(64)}`;
    f.store.prepend(stored({ native_path: reference }));
    await f.actions.save(5);
    expect(f.fake.argsOf('cache_audio_file')).toEqual([{ inputPath: reference }]);
    expect(f.fake.argsOf('export_cached_audio')).toEqual([{ sampleId: 44 }]);
    expect(f.store.lookup(5)?.native_cache_id).toBe(44);
    expect(f.statuses).toEqual(['SAMPLE SAVED']);
    f.fake.fail('cache_audio_file', 'evicted');
    f.store.update(5, { native_cache_id: null });
    expect(await f.actions.save(5)).toBeNull();
    expect(f.statuses.at(-1)).toBe('DOWNLOAD ERROR');
  });

  it('does nothing on cancel and reports a failed copy', async () => {
    const f = fixture();
    f.store.prepend(stored());
    f.deps.saveDialog.mockResolvedValueOnce(null);
    expect(await f.actions.save(5)).toBeNull();
    expect(f.fake.names()).toEqual([]);
    f.fake.fail('copy_native_audio_file', 'Only rendered files can be saved');
    expect(await f.actions.save(5)).toBeNull();
    expect(f.logs).toEqual(['Download failed:']);
    expect(f.statuses).toEqual(['DOWNLOAD ERROR']);
  });
});

describe('tray delete and entry points', () => {
  it('stops a playing entry before it goes and unloads its audio', async () => {
    const f = fixture();
    f.store.prepend({ id: 1, name: 'a.wav', native_cache_id: 4 });
    f.setPlaying(1);
    await f.actions.remove(1);
    await settle();
    expect(f.deps.fullStop).toHaveBeenCalledOnce();
    expect(f.store.count()).toBe(0);
    expect(f.unloaded).toEqual([4]);
  });

  it('leaves the page where it was when the last page empties', async () => {
    const f = fixture();
    for (let id = 1; id <= 5; id += 1) f.store.prepend({ id, name: `${id}.wav` });
    f.store.setPage(1);
    await f.actions.remove(1);
    expect(f.store.page()).toBe(1);
    expect(f.deps.fullStop).not.toHaveBeenCalled();
    f.store.setPage(f.store.page() - 1);
    expect(f.store.page()).toBe(0);
  });

  it('says so when nothing listens for the Source Matrix', () => {
    const f = fixture();
    f.actions.openMatrix(1);
    f.actions.openResampling(1);
    expect(f.statuses).toEqual(['SOURCE MATRIX UNAVAILABLE']);
    f.store.prepend({ id: 3, name: 'x.wav' });
    f.actions.openRack(3);
    f.actions.openRack(99);
    expect(f.deps.openRackCard).toHaveBeenCalledTimes(1);
    expect(f.deps.openRackCard).toHaveBeenCalledWith(3);
  });

  it.each([
    [{ generationId: 'g', stems: { bass: {} } }, true, true],
    [{ generationId: 'g', stems: { bass: {} }, morphEnabled: true }, false, true],
    [{ generationId: 'g', stems: {} }, false, true],
    [{ stems: { bass: {} }, qvrsRestricted: true }, false, false],
  ] as const)('%j offers MTX %s and QVRS %s', (extra, mtx, qvrs) => {
    const sample = { id: 1, name: 'a.wav', ...extra } as TraySample;
    expect(offersSourceMatrix(sample)).toBe(mtx);
    expect(offersResampling(sample)).toBe(qvrs);
  });
});
