// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../native/invoke';
import { fakeChannelPerTest, type FakeCommandChannel } from '../../polling/fakeCommandChannel';
import type { FrameScheduler } from '../../polling/timers';
import { MasterMeter, RONDELAY_REGION_DRAG_EVENT, SETTLE_FRAMES, type MeterSource, type PageAudioFeed } from './masterMeter';
import { MasterMeterBuffers } from './meterBuffers';

let channel: FakeCommandChannel;
let events: EventTarget;
let frameQueue: Array<(now: number) => void>;
const frames: FrameScheduler = {
  request: (cb) => frameQueue.push(cb),
  cancel: () => void frameQueue.splice(0),
};

function meter() {
  return new MasterMeter({
    read: (includePitch) => invoke('read_master_spectrum', { includePitch }),
    events,
    frames,
  });
}

const silent = { active: false, bins: [], left: [], right: [], pitchHz: null };

const fake = fakeChannelPerTest();
beforeEach(() => {
  channel = fake();
  events = new EventTarget();
  frameQueue = [];
});

describe('master meter poll', () => {
  it('asks for the pitch on the first call and every fifth, one call in flight, 16 ms after each answer', async () => {
    channel.hold('read_master_spectrum');
    const m = meter();
    m.start();
    for (let i = 0; i < 11; i += 1) {
      await vi.advanceTimersByTimeAsync(40);
      expect(channel.inFlight('read_master_spectrum')).toBe(1);
      channel.release('read_master_spectrum', silent);
      await vi.advanceTimersByTimeAsync(15);
      expect(channel.callsOf('read_master_spectrum')).toHaveLength(i + 1);
      await vi.advanceTimersByTimeAsync(1);
    }
    m.stop();
    const pitchFlags = channel.callsOf('read_master_spectrum').map((a) => a.includePitch);
    expect(pitchFlags).toEqual([true, false, false, false, false, true, false, false, false, false, true, false]);
    expect(channel.maxInFlight('read_master_spectrum')).toBe(1);
  });

  it('pauses during a crossover drag, looking again every 32 ms, and goes on after it', async () => {
    channel.answer('read_master_spectrum', () => silent);
    const m = meter();
    m.start();
    await vi.advanceTimersByTimeAsync(1);
    events.dispatchEvent(new CustomEvent(RONDELAY_REGION_DRAG_EVENT, { detail: { active: true } }));
    const before = channel.callsOf('read_master_spectrum').length;
    await vi.advanceTimersByTimeAsync(500);
    expect(channel.callsOf('read_master_spectrum')).toHaveLength(before);
    events.dispatchEvent(new CustomEvent(RONDELAY_REGION_DRAG_EVENT, { detail: { active: false } }));
    await vi.advanceTimersByTimeAsync(32);
    expect(channel.callsOf('read_master_spectrum').length).toBeGreaterThan(before);
    m.stop();
    const after = channel.calls.length;
    await vi.advanceTimersByTimeAsync(500);
    expect(channel.calls.length).toBe(after);
  });

  it('ignores failed calls and keeps polling', async () => {
    channel.answer('read_master_spectrum', () => {
      throw 'Persistent audio engine is not initialised';
    });
    const m = meter();
    m.start();
    await vi.advanceTimersByTimeAsync(16 * 5 + 1);
    expect(channel.callsOf('read_master_spectrum').length).toBeGreaterThanOrEqual(5);
    expect(m.snapshot()).toEqual({ active: false, noteLabel: '—' });
    m.stop();
  });
});

describe('master meter buffers', () => {
  it('cuts bins at 1,024, zeroes a short tail, and clamps and zeroes the scope', () => {
    const b = new MasterMeterBuffers();
    b.apply({ active: true, bins: Array.from({ length: 1100 }, () => 2), left: [2, -3], right: [0.5, 0.25, 0.1] });
    expect(b.spectrum.length).toBe(1024);
    expect(b.spectrum.every((v) => v === 255)).toBe(true);
    expect([b.left[0], b.left[1], b.right[0], b.right[1], b.right[2]]).toEqual([1, -1, 0.5, 0.25, 0]);
    b.apply({ active: true, bins: [0.5, -1, 0.2], left: [], right: [] });
    expect(Array.from(b.spectrum.subarray(0, 4))).toEqual([128, 0, 51, 0]);
    expect(b.spectrum.subarray(3).every((v) => v === 0)).toBe(true);
    expect(b.left.every((v) => v === 0)).toBe(true);
  });

  it('shows a note only after two equal readings in a row; silence resets the count but keeps the label', () => {
    const b = new MasterMeterBuffers();
    const frame = (pitchHz: number | null, active = true) => b.apply({ active, bins: [], left: [], right: [], pitchHz });
    frame(440);
    expect(b.noteLabel).toBe('—');
    frame(null);
    expect(b.confirmation).toEqual({ label: 'A4', count: 1 });
    expect(frame(441).labelChanged).toBe(true);
    expect(b.noteLabel).toBe('A4');
    frame(262);
    expect(b.noteLabel).toBe('A4');
    frame(440);
    expect(b.noteLabel).toBe('A4');
    expect(b.confirmation).toEqual({ label: 'A4', count: 1 });
    frame(262);
    frame(0);
    frame(Number.NaN);
    frame(262, false);
    expect(b.confirmation).toEqual({ label: '—', count: 0 });
    expect(b.noteLabel).toBe('A4');
    frame(262);
    frame(262);
    expect(b.noteLabel).toBe('C4');
  });
});

describe('master meter drawing rules', () => {
  function drawingMeter() {
    const m = meter();
    const drawn: MeterSource['kind'][] = [];
    let clears = 0;
    m.setDrawer({ frame: (s) => drawn.push(s.kind), clear: () => void (clears += 1) });
    const runFrames = (count: number) => {
      for (let i = 0; i < count && frameQueue.length; i += 1) frameQueue.shift()!(0);
    };
    return { m, drawn, runFrames, clears: () => clears };
  }

  it('draws while the master bus is active, stops when it falls silent, and a full stop zeroes everything', async () => {
    const frame = { active: true, bins: [1, 1, 1], left: [0.5], right: [0.5], pitchHz: null };
    let answer: object = frame;
    channel.answer('read_master_spectrum', () => answer);
    const { m, drawn, runFrames, clears } = drawingMeter();
    m.start();
    await vi.advanceTimersByTimeAsync(1);
    expect(m.drawing).toBe(true);
    runFrames(3);
    expect(drawn).toEqual(['native', 'native', 'native']);
    answer = silent;
    await vi.advanceTimersByTimeAsync(16);
    expect(m.drawing).toBe(false);
    expect(clears()).toBe(1);
    answer = frame;
    await vi.advanceTimersByTimeAsync(16);
    expect(m.snapshot().active).toBe(true);
    m.fullStop();
    expect(m.drawing).toBe(false);
    expect(m.snapshot().active).toBe(false);
    expect(m.buffers.spectrum.every((v) => v === 0)).toBe(true);
    expect(m.buffers.left.every((v) => v === 0) && m.buffers.right.every((v) => v === 0)).toBe(true);
    m.stop();
  });

  it('draws an unchanged reading only until its picture settles, and again when the reading or the mode changes', async () => {
    let answer: object = { active: true, bins: [0.5, 0.5], left: [0.1], right: [0.1], pitchHz: null };
    channel.answer('read_master_spectrum', () => answer);
    const { m, drawn, runFrames, clears } = drawingMeter();
    m.start();
    await vi.advanceTimersByTimeAsync(1);
    runFrames(200);
    // The first frame and the fading ones after it; then no frame is asked for.
    expect(drawn).toHaveLength(SETTLE_FRAMES + 1);
    expect(frameQueue).toHaveLength(0);
    expect(m.drawing).toBe(false);
    await vi.advanceTimersByTimeAsync(16 * 10);
    expect(frameQueue).toHaveLength(0);
    expect(clears()).toBe(0);
    answer = { active: true, bins: [0.9, 0.5], left: [0.1], right: [0.1], pitchHz: null };
    await vi.advanceTimersByTimeAsync(16);
    expect(m.drawing).toBe(true);
    runFrames(200);
    expect(drawn).toHaveLength(2 * (SETTLE_FRAMES + 1));
    m.redraw();
    runFrames(200);
    expect(drawn).toHaveLength(2 * (SETTLE_FRAMES + 1) + SETTLE_FRAMES);
    expect(frameQueue).toHaveLength(0);
    m.stop();
  });

  it('keeps drawing from a playing page audio element when the master bus is silent', async () => {
    channel.answer('read_master_spectrum', () => silent);
    const { m, drawn, runFrames } = drawingMeter();
    let playing = true;
    const feed: PageAudioFeed = { isPlaying: () => playing, read: (spectrum) => spectrum.fill(200) };
    m.start();
    m.setPageAudio(feed);
    await vi.advanceTimersByTimeAsync(50);
    runFrames(2);
    expect(drawn).toEqual(['page', 'page']);
    playing = false;
    m.pageAudioChanged();
    expect(m.drawing).toBe(false);
    m.stop();
  });
});
