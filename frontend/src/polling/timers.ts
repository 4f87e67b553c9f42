// Every timer of the page goes through these four shapes, so none of them
// piles up calls or outlives the widget that started it:
// - startChainedPoll: the next call is scheduled only after the previous
//   answer or error (one call in flight at most); optional hold with its own
//   retry delay; stops on stop() or when an answer says so. Meter and
//   telemetry polls.
// - startFixedInterval: a clock tick (plus an optional immediate call) that
//   skips a tick while the previous call is still pending. Plug-in lists,
//   label refreshes.
// - createOneShot: one pending timer per slot; scheduling again supersedes
//   the pending one. Debounces, coalesced updates, delayed flags.
// - startFrameLoop: a step per display frame until it answers false or is
//   stopped. Playheads, fades, meter drawing.

export interface Stoppable {
  stop(): void;
  readonly running: boolean;
}

export interface ChainedPollOptions<T> {
  call: () => Promise<T>;
  intervalMs: number;
  onAnswer?: (answer: T) => void;
  onError?: (error: unknown) => void;
  // While this holds, no call is made; the poll looks again after retryMs.
  hold?: { while: () => boolean; retryMs: number };
  // An answer that ends the poll (e.g. telemetry says playback ended).
  stopWhen?: (answer: T) => boolean;
  // First call at once (default) or one interval after start.
  immediate?: boolean;
}

export function startChainedPoll<T>(options: ChainedPollOptions<T>): Stoppable {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const schedule = (ms: number) => {
    if (!stopped) timer = setTimeout(tick, ms);
  };

  const tick = async () => {
    timer = undefined;
    if (stopped) return;
    if (options.hold?.while()) {
      schedule(options.hold.retryMs);
      return;
    }
    try {
      const answer = await options.call();
      if (stopped) return;
      options.onAnswer?.(answer);
      if (options.stopWhen?.(answer)) {
        stopped = true;
        return;
      }
    } catch (error) {
      if (stopped) return;
      options.onError?.(error);
    }
    schedule(options.intervalMs);
  };

  if (options.immediate === false) schedule(options.intervalMs);
  else void tick();

  return {
    stop() {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
    get running() {
      return !stopped;
    },
  };
}

export function startFixedInterval(
  run: () => Promise<unknown> | unknown,
  intervalMs: number,
  options: { immediate?: boolean; onError?: (error: unknown) => void } = {},
): Stoppable {
  let stopped = false;
  let pending = false;
  const fire = async () => {
    if (stopped || pending) return;
    pending = true;
    try {
      await run();
    } catch (error) {
      if (!stopped) options.onError?.(error);
    } finally {
      pending = false;
    }
  };
  const handle = setInterval(fire, intervalMs);
  if (options.immediate) void fire();
  return {
    stop() {
      stopped = true;
      clearInterval(handle);
    },
    get running() {
      return !stopped;
    },
  };
}

export interface OneShot {
  // Replaces any pending run.
  schedule(run: () => void, delayMs: number): void;
  cancel(): void;
  readonly pending: boolean;
}

export function createOneShot(): OneShot {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    schedule(run, delayMs) {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = undefined;
        run();
      }, delayMs);
    },
    cancel() {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
    get pending() {
      return timer !== undefined;
    },
  };
}

export interface FrameScheduler {
  request(callback: (now: number) => void): number;
  cancel(handle: number): void;
}

// While the window is hidden or minimised no frame is asked for: the loop
// waits for the page to be shown again (handles below 0 are such waits).
let nextWaitHandle = -1;
const visibilityWaits = new Map<number, () => void>();

export const browserFrames: FrameScheduler = {
  request: (callback) => {
    if (!document.hidden) return window.requestAnimationFrame(callback);
    const handle = nextWaitHandle--;
    const shown = () => {
      if (document.hidden) return;
      document.removeEventListener('visibilitychange', shown);
      visibilityWaits.delete(handle);
      callback(performance.now());
    };
    visibilityWaits.set(handle, () => document.removeEventListener('visibilitychange', shown));
    document.addEventListener('visibilitychange', shown);
    return handle;
  },
  cancel: (handle) => {
    const wait = visibilityWaits.get(handle);
    if (!wait) {
      window.cancelAnimationFrame(handle);
      return;
    }
    wait();
    visibilityWaits.delete(handle);
  },
};

// The step answers false to end the loop.
export function startFrameLoop(step: (now: number) => boolean | void, frames: FrameScheduler = browserFrames): Stoppable {
  let stopped = false;
  let handle: number | undefined;
  const run = (now: number) => {
    handle = undefined;
    if (stopped) return;
    if (step(now) === false) {
      stopped = true;
      return;
    }
    if (!stopped) handle = frames.request(run);
  };
  handle = frames.request(run);
  return {
    stop() {
      stopped = true;
      if (handle !== undefined) frames.cancel(handle);
      handle = undefined;
    },
    get running() {
      return !stopped;
    },
  };
}
