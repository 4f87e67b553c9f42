import { describe, expect, it } from 'vitest';
import { SampleIdRegistry } from '../native/sampleIds';
import { installFakeCommandChannel } from '../polling/fakeCommandChannel';
import { testTray } from '../testing/trayFixture';
import type { CommandChannel } from '../native/commandChannel';
import type { PageAudio } from './trayPlayback';

function fixture(overrides: Parameters<typeof testTray>[2] = {}) {
  const target: Record<string, unknown> = {};
  const fake = installFakeCommandChannel(target);
  const bridge = target.__TESSARINE__ as { invoke: (n: string, a?: Record<string, unknown>) => Promise<unknown> };
  const channel: CommandChannel = async <T,>(name: string, args: Record<string, unknown> = {}) =>
    (await bridge.invoke(name, args)) as T;
  for (const name of ['init_audio_engine', 'engine_stop', 'play_cached_audio', 'engine_play_wav']) fake.answer(name, () => null);
  const sampleIds = new SampleIdRegistry(async () => {});
  const tray = testTray(channel, sampleIds, overrides);
  tray.store.prepend([
    { id: 1, name: 'one.wav', native_path: '/one.wav', native_cache_id: 11 },
    { id: 2, name: 'two.wav', native_path: '/two.wav' },
  ]);
  return { ...tray, fake };
}

const flush = async () => {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
};

describe('tray playback', () => {
  it('plays the cached sample at the preview volume and ends at the duration', async () => {
    const f = fixture();
    await f.playback.toggle(1);
    expect(f.fake.callsOf('play_cached_audio')).toEqual([{ sampleId: 11, pitchSemitones: 0, volume: 80 }]);
    expect(f.playback.snapshot()).toMatchObject({ playingId: 1, native: true });
    expect(f.statuses).toEqual(['LOADING AUDIO...', 'PLAYING']);
    f.clock.now = 500;
    f.frames.step(500);
    expect(f.playback.progressNow()).toBeCloseTo(0.5);
    f.clock.now = 1000;
    f.frames.step(1000);
    expect(f.playback.snapshot().playingId).toBeNull();
    expect(f.statuses.at(-1)).toBe('READY');
    expect(f.frames.pending()).toBe(0);
  });

  it('plays a file that has no engine sample straight from its path', async () => {
    const f = fixture();
    await f.playback.toggle(2);
    expect(f.fake.callsOf('engine_play_wav')).toEqual([{ inputPath: '/two.wav' }]);
  });

  it('ignores the answer of a playback that a newer one superseded', async () => {
    const f = fixture();
    f.fake.hold('play_cached_audio');
    const first = f.playback.toggle(1);
    await flush();
    expect(f.fake.held('play_cached_audio')).toHaveLength(1);
    await f.playback.toggle(2);
    expect(f.playback.snapshot().playingId).toBe(2);
    f.fake.release('play_cached_audio');
    await first;
    expect(f.playback.snapshot().playingId).toBe(2);
    expect(f.statuses.filter((s) => s === 'PLAYING')).toHaveLength(1);
    // Only the second playback drives a playhead.
    expect(f.frames.pending()).toBe(1);
  });

  it('drops a late failure and a late duration of a stopped playback', async () => {
    const f = fixture({ readDuration: () => new Promise((r) => setTimeout(() => r(5000), 5)) });
    f.fake.hold('engine_play_wav');
    const pending = f.playback.toggle(2);
    await flush();
    await f.playback.toggle(2);
    expect(f.statuses.at(-1)).toBe('STOPPED');
    f.fake.held('engine_play_wav')[0].reject('device gone');
    await pending;
    expect(f.statuses.at(-1)).toBe('STOPPED');
    expect(f.logs).not.toContain('Native tray playback failed:');

    const late = f.playback.toggle(1);
    await flush();
    await f.playback.fullStop();
    await late;
    expect(f.frames.pending()).toBe(0);
    expect(f.playback.snapshot().playingId).toBeNull();
  });

  it('pressing the playing entry stops it; a failed start reads PLAY ERROR', async () => {
    const f = fixture();
    await f.playback.toggle(1);
    await f.playback.toggle(1);
    expect(f.fake.callsOf('engine_stop')).toHaveLength(2);
    expect(f.statuses.at(-1)).toBe('STOPPED');
    f.fake.answer('play_cached_audio', () => { throw 'Unknown cached sample'; });
    await f.playback.toggle(1);
    expect(f.statuses.at(-1)).toBe('PLAY ERROR');
    expect(f.logs).toContain('Native tray playback failed:');
    expect(f.playback.snapshot().playingId).toBeNull();
  });

  it('takes 8 seconds when the duration cannot be read', async () => {
    const f = fixture({ readDuration: async () => { throw 'unreadable'; } });
    await f.playback.toggle(1);
    expect(f.logs).toContain('Could not read native tray duration:');
    f.clock.now = 4000;
    f.frames.step(4000);
    expect(f.playback.progressNow()).toBeCloseTo(0.5);
  });

  it('a full stop silences the engine, the meter and the automation lanes', async () => {
    const announced: string[] = [];
    const f = fixture({ announceAutomationInactive: () => announced.push('inactive') });
    let cleared = 0;
    f.playback.onFullStop(() => { cleared += 1; });
    await f.playback.toggle(1);
    await f.playback.fullStop();
    expect(f.playback.snapshot()).toEqual({ playingId: null, progress: 0, native: false });
    expect(f.statuses.at(-1)).toBe('READY');
    expect(f.meterStops).toHaveLength(1);
    expect(announced).toEqual(['inactive']);
    expect(cleared).toBe(1);
    const stops = f.fake.callsOf('engine_stop').length;
    await f.playback.fullStop({ beforeOtherPlayback: true });
    expect(f.fake.callsOf('engine_stop')).toHaveLength(stops);
    expect(f.statuses.at(-1)).toBe('STOPPED');
  });

  it('fades a page audio element out in 8 steps before the next playback', async () => {
    const volumes: number[] = [];
    let paused = 0;
    const audio: PageAudio = {
      _volume: 1,
      get volume() { return this._volume; },
      set volume(v: number) { this._volume = v; volumes.push(v); },
      currentTime: 2,
      duration: 3,
      paused: false,
      play: async () => {},
      pause: () => { paused += 1; },
      addEventListener: () => {},
    } as PageAudio & { _volume: number };
    const f = fixture({ createAudio: () => audio });
    f.store.prepend({ id: 3, name: 'web.wav', url: 'blob:page/1' });
    await f.playback.toggle(3);
    expect(audio.volume).toBeCloseTo(0.8);
    volumes.length = 0;
    await f.playback.toggle(1);
    expect(volumes.slice(0, 8).map((v) => Number(v.toFixed(3)))).toEqual([0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0]);
    expect(paused).toBe(1);
    expect(audio.currentTime).toBe(0);
    expect(audio.volume).toBeCloseTo(0.8);
  });
});
