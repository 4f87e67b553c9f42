// The launch drone: loops quietly from page load, retries playback on the
// first gesture (the web view may refuse audio before one), and fades out
// over ten seconds once the producer enters.
import { startFrameLoop } from '../polling/timers';

export const DRONE_URL = '/preview_drone.wav';
export const DRONE_VOLUME = 0.1;
export const DRONE_FADE_MS = 10_000;
export const APP_UI_LAUNCHED_EVENT = 'tessarine:app-ui-launched';

export interface DroneAudio {
  loop: boolean;
  volume: number;
  currentTime: number;
  play(): Promise<void> | void;
  pause(): void;
}

export interface DroneEnvironment {
  createAudio(url: string): DroneAudio;
  target: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  now(): number;
  requestFrame(callback: () => void): void;
}

// Linear ramp from `from` to 0 over `durationMs`.
export function fadeVolume(from: number, elapsedMs: number, durationMs = DRONE_FADE_MS): number {
  if (elapsedMs <= 0) return from;
  if (elapsedMs >= durationMs) return 0;
  return from * (1 - elapsedMs / durationMs);
}

function tryPlay(audio: DroneAudio): void {
  try {
    const started = audio.play();
    if (started && typeof (started as Promise<void>).catch === 'function') {
      (started as Promise<void>).catch(() => {});
    }
  } catch {
    // Refused before a gesture; the first gesture asks again.
  }
}

export function startLaunchDrone(env: DroneEnvironment): DroneAudio {
  const audio = env.createAudio(DRONE_URL);
  audio.loop = true;
  audio.volume = DRONE_VOLUME;
  tryPlay(audio);

  let fading = false;
  const retry = () => {
    env.target.removeEventListener('pointerdown', retry);
    env.target.removeEventListener('keydown', retry);
    if (!fading) tryPlay(audio);
  };
  env.target.addEventListener('pointerdown', retry);
  env.target.addEventListener('keydown', retry);

  const onLaunched = () => {
    if (fading) return;
    fading = true;
    const from = audio.volume;
    const started = env.now();
    startFrameLoop(
      () => {
        const volume = fadeVolume(from, env.now() - started);
        audio.volume = volume;
        if (volume > 0) return true;
        audio.pause();
        audio.currentTime = 0;
        audio.volume = DRONE_VOLUME;
        return false;
      },
      { request: (callback) => (env.requestFrame(() => callback(env.now())), 0), cancel: () => {} },
    );
  };
  env.target.addEventListener(APP_UI_LAUNCHED_EVENT, onLaunched);
  return audio;
}

export function browserDroneEnvironment(): DroneEnvironment {
  return {
    createAudio: (url) => new Audio(url),
    target: window,
    now: () => performance.now(),
    requestFrame: (callback) => window.requestAnimationFrame(() => callback()),
  };
}
