// A tray (store, playback, provider) on a scripted command channel, with a
// hand-driven display frame clock, for flows that need a real tray.
import type { CommandChannel } from '../native/commandChannel';
import type { SampleIdRegistry } from '../native/sampleIds';
import type { FrameScheduler } from '../polling/timers';
import { TrayPlayback, type PageAudio, type TrayPlaybackDeps } from '../model/trayPlayback';
import { createTrayProvider } from '../workspace/trayProvider';
import { TrayStore } from '../model/trayStore';

export function manualFrames() {
  let next = 1;
  const pending = new Map<number, (now: number) => void>();
  const frames: FrameScheduler = {
    request: (callback) => {
      pending.set(next, callback);
      return next++;
    },
    cancel: (handle) => void pending.delete(handle),
  };
  return {
    frames,
    pending: () => pending.size,
    // Runs the frames that were waiting, at time `now`.
    step(now: number) {
      const due = [...pending.values()];
      pending.clear();
      for (const callback of due) callback(now);
    },
  };
}

export function testTray(
  channel: CommandChannel,
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>,
  overrides: Partial<TrayPlaybackDeps> = {},
) {
  const logs: string[] = [];
  const statuses: string[] = [];
  const clock = { now: 0 };
  const frames = manualFrames();
  const meterStops: number[] = [];
  const store = new TrayStore({ channel, sampleIds, log: (m) => logs.push(m), now: () => 1000 });
  const playback = new TrayPlayback({
    channel,
    lookup: (id) => store.lookup(id),
    setStatus: (s) => statuses.push(s),
    previewVolume: () => 0.8,
    readDuration: async () => 1000,
    detectPitchSoon: () => {},
    announceExternalPlayback: () => {},
    announceAutomationInactive: () => {},
    meterFullStop: () => meterStops.push(clock.now),
    createAudio: () => { throw new Error('no page audio in this fixture'); },
    attachToMeter: (_audio: PageAudio) => () => {},
    frames: frames.frames,
    clock: () => clock.now,
    wait: async () => {},
    log: (m) => logs.push(m),
    ...overrides,
  });
  const provider = createTrayProvider(store, playback);
  return { store, playback, provider, logs, statuses, clock, frames, meterStops };
}
