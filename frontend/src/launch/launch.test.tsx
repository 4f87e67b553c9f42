// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { APP_UI_LAUNCHED_EVENT, DRONE_VOLUME, fadeVolume, startLaunchDrone, type DroneAudio } from './drone';
import { IntroOverlay, OVERLAY_REMOVE_DELAY_MS } from './IntroOverlay';
import { revealDesktopWindow } from './revealWindow';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function fakeDrone(refuseFirstPlay: boolean) {
  const target = new EventTarget();
  let clock = 0;
  const frames: Array<() => void> = [];
  let plays = 0;
  const audio: DroneAudio & { paused: boolean } = {
    loop: false, volume: 1, currentTime: 3, paused: true,
    play() { plays += 1; if (refuseFirstPlay && plays === 1) throw new Error('NotAllowedError'); this.paused = false; },
    pause() { this.paused = true; },
  };
  startLaunchDrone({
    createAudio: () => audio,
    target: target as never,
    now: () => clock,
    requestFrame: (cb) => frames.push(cb),
  });
  const runFrame = (stepMs: number) => {
    clock += stepMs;
    frames.shift()!();
  };
  return { audio, target, runFrame, plays: () => plays, frameCount: () => frames.length };
}

describe('launch drone', () => {
  it('loops at a tenth of full volume and retries once on the first gesture', () => {
    const d = fakeDrone(true);
    expect(d.audio.loop).toBe(true);
    expect(d.audio.volume).toBe(DRONE_VOLUME);
    expect(d.plays()).toBe(1);
    d.target.dispatchEvent(new Event('keydown'));
    d.target.dispatchEvent(new Event('pointerdown'));
    expect(d.plays()).toBe(2);
    expect(d.audio.paused).toBe(false);
  });

  it('fades linearly to silence over ten seconds, then rewinds and resets the volume', () => {
    const d = fakeDrone(false);
    d.target.dispatchEvent(new Event(APP_UI_LAUNCHED_EVENT));
    const seen: number[] = [];
    let guard = 0;
    while (d.frameCount() > 0 && guard++ < 100) {
      d.runFrame(2500);
      seen.push(d.audio.volume);
    }
    expect(seen.slice(0, 3).map((v) => +v.toFixed(4))).toEqual([0.075, 0.05, 0.025]);
    expect(d.audio.paused).toBe(true);
    expect(d.audio.currentTime).toBe(0);
    expect(d.audio.volume).toBe(DRONE_VOLUME);
  });

  it('ramps from the volume it has when the fade starts', () => {
    expect(fadeVolume(0.1, 0)).toBe(0.1);
    expect(fadeVolume(0.1, 5000)).toBeCloseTo(0.05);
    expect(fadeVolume(0.1, 10_000)).toBe(0);
    expect(fadeVolume(0.1, 20_000)).toBe(0);
  });
});

describe('intro overlay', () => {
  it('announces the launch once and leaves 1,200 ms after the press', () => {
    vi.useFakeTimers();
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    const launched = vi.fn();
    window.addEventListener(APP_UI_LAUNCHED_EVENT, launched);
    act(() => root.render(<IntroOverlay />));
    const button = host.querySelector('button')!;
    expect(button.textContent).toBe('ENTER TESSARINE');
    act(() => button.click());
    act(() => button.click());
    expect(launched).toHaveBeenCalledTimes(1);
    expect(button.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(OVERLAY_REMOVE_DELAY_MS - 1));
    expect(host.querySelector('[data-testid="intro-overlay"]')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(host.querySelector('[data-testid="intro-overlay"]')).toBeNull();
    act(() => root.unmount());
    vi.useRealTimers();
  });

  it('is not there on a page loaded again after a crash', () => {
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(<IntroOverlay skip />));
    expect(host.querySelector('[data-testid="intro-overlay"]')).toBeNull();
    act(() => root.unmount());
  });
});

describe('desktop window reveal', () => {
  it('shows, un-minimises, maximises and focuses in that order', async () => {
    const calls: string[] = [];
    const step = (name: string) => async () => { calls.push(name); return null; };
    await revealDesktopWindow(
      { show: step('show'), unminimize: step('unminimize'), maximize: step('maximize'), setFocus: step('focus') },
      true,
    );
    expect(calls).toEqual(['show', 'unminimize', 'maximize', 'focus']);
  });

  it('logs a failure with its fixed prefix and stops there', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls: string[] = [];
    await revealDesktopWindow(
      {
        show: async () => { calls.push('show'); return null; },
        unminimize: async () => { throw 'no window'; },
        maximize: async () => { calls.push('maximize'); return null; },
        setFocus: async () => { calls.push('focus'); return null; },
      },
      true,
    );
    expect(calls).toEqual(['show']);
    expect(log).toHaveBeenCalledWith('Could not maximise the TESSARINE desktop window:', 'no window');
    log.mockRestore();
  });

  it('does nothing outside the desktop application', async () => {
    const show = vi.fn();
    await revealDesktopWindow({ show, unminimize: show, maximize: show, setFocus: show } as never, false);
    expect(show).not.toHaveBeenCalled();
  });
});
