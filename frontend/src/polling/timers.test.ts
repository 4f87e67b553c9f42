// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeChannelPerTest, type FakeCommandChannel } from './fakeCommandChannel';
import { invoke } from '../native/invoke';
import { browserFrames, createOneShot, startChainedPoll, startFixedInterval, startFrameLoop, type FrameScheduler } from './timers';

const fake = fakeChannelPerTest();
let channel: FakeCommandChannel;
beforeEach(() => {
  channel = fake();
});

describe('chained poll', () => {
  it('keeps one call in flight and schedules the next one interval after the answer', async () => {
    channel.hold('tick');
    const poll = startChainedPoll({ call: () => invoke('tick'), intervalMs: 16 });
    await vi.advanceTimersByTimeAsync(200);
    expect(channel.callsOf('tick')).toHaveLength(1);
    channel.release('tick');
    await vi.advanceTimersByTimeAsync(15);
    expect(channel.callsOf('tick')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(channel.callsOf('tick')).toHaveLength(2);
    expect(channel.maxInFlight('tick')).toBe(1);
    poll.stop();
  });

  it('goes on after an error, holds without calling while asked, and stops on an answer that says so', async () => {
    let n = 0;
    channel.answer('tick', () => {
      n += 1;
      if (n === 1) throw 'busy';
      return n;
    });
    const errors: unknown[] = [];
    let holding = false;
    const answers: number[] = [];
    startChainedPoll<number>({
      call: () => invoke('tick'),
      intervalMs: 16,
      onAnswer: (a) => answers.push(a),
      onError: (e) => errors.push(e),
      hold: { while: () => holding, retryMs: 32 },
      stopWhen: (a) => a >= 4,
    });
    await vi.advanceTimersByTimeAsync(16);
    expect(errors).toEqual(['busy']);
    expect(answers).toEqual([2]);
    holding = true;
    await vi.advanceTimersByTimeAsync(200);
    expect(n).toBe(2);
    holding = false;
    let waited = 0;
    while (n === 2 && waited < 100) {
      await vi.advanceTimersByTimeAsync(1);
      waited += 1;
    }
    expect(n).toBe(3);
    expect(waited).toBeLessThanOrEqual(32);
    await vi.advanceTimersByTimeAsync(1000);
    expect(answers).toEqual([2, 3, 4]);
  });

  it('drops the answer of a call that was in flight when it stopped', async () => {
    channel.hold('tick');
    const answers: unknown[] = [];
    const poll = startChainedPoll({ call: () => invoke('tick'), intervalMs: 16, onAnswer: (a) => answers.push(a) });
    await vi.advanceTimersByTimeAsync(1);
    poll.stop();
    channel.release('tick', 'late');
    await vi.advanceTimersByTimeAsync(100);
    expect(answers).toEqual([]);
    expect(channel.callsOf('tick')).toHaveLength(1);
    expect(poll.running).toBe(false);
  });
});

describe('fixed interval, one-shot and frame loop', () => {
  it('a fixed interval calls at once when asked and skips ticks while its call is pending', async () => {
    channel.hold('list');
    const ticker = startFixedInterval(() => invoke('list'), 250, { immediate: true });
    await vi.advanceTimersByTimeAsync(1000);
    expect(channel.callsOf('list')).toHaveLength(1);
    channel.release('list');
    await vi.advanceTimersByTimeAsync(250);
    expect(channel.callsOf('list')).toHaveLength(2);
    ticker.stop();
  });

  it('a one-shot runs once, and scheduling again supersedes the pending run', async () => {
    const runs: string[] = [];
    const shot = createOneShot();
    shot.schedule(() => runs.push('first'), 160);
    await vi.advanceTimersByTimeAsync(100);
    shot.schedule(() => runs.push('second'), 180);
    await vi.advanceTimersByTimeAsync(179);
    expect(runs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toEqual(['second']);
    shot.schedule(() => runs.push('cancelled'), 10);
    shot.cancel();
    await vi.advanceTimersByTimeAsync(50);
    expect(runs).toEqual(['second']);
  });

  it('a frame loop steps until its step answers false or it is stopped', () => {
    const queue: Array<(now: number) => void> = [];
    const frames: FrameScheduler = { request: (cb) => queue.push(cb), cancel: () => queue.splice(0) };
    let steps = 0;
    startFrameLoop(() => ++steps < 3, frames);
    while (queue.length) queue.shift()!(0);
    expect(steps).toBe(3);
    const loop = startFrameLoop(() => void (steps += 1), frames);
    queue.shift()!(0);
    loop.stop();
    expect(queue).toHaveLength(0);
    expect(steps).toBe(4);
  });

  it('a frame loop asks the window for no frame while it is hidden, and goes on once it is shown', () => {
    const asked: Array<(now: number) => void> = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => asked.push(cb));
    let hidden = true;
    const hiddenProperty = vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
    let steps = 0;
    const loop = startFrameLoop(() => { steps += 1; }, browserFrames);
    document.dispatchEvent(new Event('visibilitychange'));
    expect([asked.length, steps]).toEqual([0, 0]);
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(steps).toBe(1);
    expect(asked).toHaveLength(1);
    asked.shift()!(0);
    expect(steps).toBe(2);
    loop.stop();
    hidden = true;
    const waiting = startFrameLoop(() => { steps += 1; }, browserFrames);
    waiting.stop();
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(steps).toBe(2);
    raf.mockRestore();
    hiddenProperty.mockRestore();
  });
});
