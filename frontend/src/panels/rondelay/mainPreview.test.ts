import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../../testing/fakeChannel';
import { defaultForgeState, type RondelayPanelState } from './forgeState';
import { MainPreview, type MainPreviewDeps } from './mainPreview';
import { fadeFactor, previewLengthMs } from './previewLength';

const region = (duration_ms: number) => ({ name: 'x.wav', sample_rate: 48000, frames: 1, duration_ms, waveform: [] });

describe('main preview length', () => {
  const base = (change: Partial<RondelayPanelState>): RondelayPanelState => ({
    ...defaultForgeState(), transientEnabled: true,
    regions: { transient: region(500), body: region(2000), tail: region(3000), overtone: region(100) }, ...change,
  });

  it.each([
    // name, state, bpm, expected ms
    ['two bars at 120 bpm', base({}), 120, 4000],
    ['a fade-out of 30 does not shorten it', base({ fadeOut: 30 }), 120, 4000],
    ['a fade-out of 100 shortens it to 0.3', base({ fadeOut: 100 }), 120, 1200],
    ['master pitch +12 halves two bars', base({ masterPitch: 12 }), 120, 2000],
    ['full length: the transient alone', base({ masterFullLength: true }), 120, 500],
    ['full length: body start plus the body played from its start', base({
      masterFullLength: true, bodyEnabled: true, transientEnd: 250,
      params: { ...defaultForgeState().params, body: { ...defaultForgeState().params.body, start: 1000 } },
    }), 120, 2000],
    ['full length: a body pitched up an octave plays half as long', base({
      masterFullLength: true, bodyEnabled: true, transientEnd: 250,
      params: { ...defaultForgeState().params, body: { ...defaultForgeState().params.body, pitch: 12 } },
    }), 120, 2000],
    ['full length: tail end, then master pitch', base({ masterFullLength: true, tailEnabled: true, bodyEnd: 500, masterPitch: 12 }), 120, 2500],
    ['full length: the overtone end counts', base({
      masterFullLength: true, snareMode: true, overtoneEnabled: true, overtoneOffset: 100, overtoneTrimEnd: 600,
    }), 120, 700],
    ['full length with nothing loaded is 1 ms', { ...defaultForgeState(), masterFullLength: true }, 120, 1],
  ])('%s', (_name, state, bpm, expected) => {
    expect(previewLengthMs(state, bpm)).toBeCloseTo(expected, 6);
  });

  it('fade factor curve', () => {
    expect(fadeFactor(0)).toBe(1);
    expect(fadeFactor(65)).toBeCloseTo(1 - 0.7 * 0.5 ** 1.35, 9);
  });

  it('a region with pitch automation counts with pitch 0', () => {
    const s = base({ masterFullLength: true, params: { ...defaultForgeState().params, transient: { ...defaultForgeState().params.transient, pitch: 12 } } });
    expect(previewLengthMs(s, 120)).toBeCloseTo(250);
    expect(previewLengthMs(s, 120, (r) => r === 'transient')).toBeCloseTo(500);
  });
});

describe('main preview timing', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  function setup(telemetry: (call: number) => unknown, options: Partial<MainPreviewDeps> = {}) {
    const fake = fakeChannel({ get_native_playback_telemetry: (_a: unknown, n: number) => telemetry(n) });
    let loop = true;
    let dragging = false;
    let pitch = 0;
    const preview = new MainPreview({
      channel: fake.channel,
      params: () => ({ transientSampleId: 1 }),
      lengthMs: () => 1000,
      masterPitch: () => pitch,
      loop: () => loop,
      ready: () => true,
      syncAutomation: async () => {},
      dragging: () => dragging,
      announce: () => {},
      onChange: () => {},
      log: () => {},
      now: () => Date.now(),
      ...options,
    });
    return {
      fake, preview,
      set: (v: { loop?: boolean; dragging?: boolean; pitch?: number }) => {
        if (v.loop !== undefined) loop = v.loop;
        if (v.dragging !== undefined) dragging = v.dragging;
        if (v.pitch !== undefined) pitch = v.pitch;
      },
    };
  }

  it('plays with the loop flag and the master pitch, then follows telemetry every 16 ms', async () => {
    const { fake, preview, set } = setup(() => ({ positionSeconds: 0.1, durationSeconds: 2, playing: true }));
    set({ pitch: 5 });
    await preview.start();
    expect(fake.names()).toEqual(['engine_stop', 'play_kilnworth_preview', 'set_kilnworth_main_preview_pitch']);
    expect(fake.argsOf('play_kilnworth_preview')[0]).toEqual({ transientSampleId: 1, loopEnabled: true });
    expect(fake.argsOf('set_kilnworth_main_preview_pitch')[0]).toEqual({ pitchSemitones: 5 });
    await vi.advanceTimersByTimeAsync(16 * 5 + 1);
    expect(fake.argsOf('get_native_playback_telemetry').length).toBe(5);
  });

  it('a loop wrap refreshes only after a change, and never during a drag', async () => {
    const positions = [0.5, 1.0, 0.1, 0.6, 0.05, 0.7, 0.02, 0.9, 0.01];
    const { fake, preview, set } = setup((n) => ({ positionSeconds: positions[Math.min(n - 1, positions.length - 1)], durationSeconds: 2, playing: true }));
    await preview.start();
    await vi.advanceTimersByTimeAsync(16 * 3); // wrap at the third answer, nothing changed
    expect(fake.argsOf('refresh_kilnworth_preview')).toHaveLength(0);
    preview.markDirty();
    set({ dragging: true });
    await vi.advanceTimersByTimeAsync(16 * 2); // wrap during the drag: refused
    expect(fake.argsOf('refresh_kilnworth_preview')).toHaveLength(0);
    set({ dragging: false });
    await vi.advanceTimersByTimeAsync(16 * 2); // next wrap picks it up
    expect(fake.argsOf('refresh_kilnworth_preview')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(16 * 2); // a wrap with nothing new
    expect(fake.argsOf('refresh_kilnworth_preview')).toHaveLength(1);
  });

  it('a one-shot preview that stops 0.2 s early with pitch +12 stops the engine 0.1 s later', async () => {
    const { fake, preview, set } = setup(() => ({ positionSeconds: 1.8, durationSeconds: 2, playing: false }));
    set({ loop: false, pitch: 12 });
    await preview.start();
    await vi.advanceTimersByTimeAsync(16);
    const stopsBefore = fake.argsOf('engine_stop').length;
    await vi.advanceTimersByTimeAsync(99);
    expect(fake.argsOf('engine_stop').length).toBe(stopsBefore);
    expect(preview.active).toBe(true);
    await vi.advanceTimersByTimeAsync(2);
    expect(fake.argsOf('engine_stop').length).toBe(stopsBefore + 1);
    expect(preview.active).toBe(false);
  });

  it('a failing poll ends the preview once its length has passed since the start', async () => {
    const { fake, preview, set } = setup(() => { throw 'gone'; });
    set({ loop: false });
    await preview.start();
    await vi.advanceTimersByTimeAsync(16);
    expect(preview.active).toBe(true);
    await vi.advanceTimersByTimeAsync(1000 - 16 - 2);
    expect(preview.active).toBe(true);
    await vi.advanceTimersByTimeAsync(4);
    expect(preview.active).toBe(false);
    expect(fake.names().at(-1)).toBe('engine_stop');
    expect(fake.argsOf('get_native_playback_telemetry')).toHaveLength(1);
  });

  // A start whose play has not answered yet; `release` answers it, and
  // later plays answer at once.
  async function startingPreview() {
    const rig = setup(() => ({ positionSeconds: 0, durationSeconds: 2, playing: true }));
    let answer!: () => void;
    rig.fake.answer('play_kilnworth_preview', () => new Promise<null>((r) => { answer = () => r(null); }));
    const start = rig.preview.start();
    await vi.advanceTimersByTimeAsync(0);
    const release = () => {
      rig.fake.answer('play_kilnworth_preview', null);
      answer();
    };
    return { ...rig, start, release };
  }

  it('one start at a time; a restart asked for meanwhile runs right after', async () => {
    const { fake, preview, start: first, release } = await startingPreview();
    await preview.start(); // refused
    const restart = preview.restart();
    expect(fake.argsOf('play_kilnworth_preview')).toHaveLength(1);
    release();
    await first;
    await restart;
    expect(fake.argsOf('play_kilnworth_preview')).toHaveLength(2);
    expect(preview.active).toBe(true);
  });

  it('pressing while active stops it; live pitch and loop reach the engine only while active', async () => {
    const { fake, preview } = setup(() => ({ positionSeconds: 0, durationSeconds: 2, playing: true }));
    await preview.setPitch(3);
    await preview.setLooping(false);
    expect(fake.calls).toHaveLength(0);
    await preview.press();
    await preview.setPitch(3);
    await preview.setLooping(false);
    expect(fake.argsOf('set_kilnworth_main_preview_looping')).toEqual([{ loopEnabled: false }]);
    await preview.press();
    expect(preview.active).toBe(false);
    expect(fake.names().at(-1)).toBe('engine_stop');
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.argsOf('get_native_playback_telemetry')).toHaveLength(0);
  });

  it('a stale start is voided by a stop while it runs', async () => {
    const { fake, preview, start, release } = await startingPreview();
    preview.forget();
    release();
    await start;
    expect(preview.active).toBe(false);
    expect(fake.argsOf('set_kilnworth_main_preview_pitch')).toHaveLength(0);
  });

  it('a forgotten start no longer counts as starting; a press meanwhile starts right after it', async () => {
    const { fake, preview, start, release } = await startingPreview();
    expect(preview.starting).toBe(true);
    preview.forget();
    expect(preview.starting).toBe(false);
    const pressed = preview.press();
    release();
    await Promise.all([start, pressed]);
    expect(fake.argsOf('play_kilnworth_preview')).toHaveLength(2);
    expect(fake.argsOf('set_kilnworth_main_preview_pitch')).toHaveLength(1);
    expect(preview.active).toBe(true);
  });

  it('a stop during a start also drops the restart asked for meanwhile', async () => {
    const { fake, preview, start, release } = await startingPreview();
    const restart = preview.restart();
    await preview.stop();
    release();
    await Promise.all([start, restart]);
    expect(fake.argsOf('play_kilnworth_preview')).toHaveLength(1);
    expect([preview.active, preview.starting]).toEqual([false, false]);
  });
});
