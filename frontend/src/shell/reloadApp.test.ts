// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../testing/fakeChannel';
import { reloadApp, RELOAD_DELAY_MS } from './reloadApp';

describe('RELOAD APP', () => {
  afterEach(() => vi.useRealTimers());

  it('announces, stops, shuts the engine down and reloads 60 ms later, ignoring failures', async () => {
    vi.useFakeTimers();
    const fake = fakeChannel();
    fake.fail('engine_stop', 'Audio engine is not initialized');
    fake.fail('shutdown_audio_engine', 'boom');
    const order: string[] = [];
    const channel: typeof fake.channel = (name, args) => {
      order.push(name);
      return fake.channel(name, args);
    };
    await reloadApp({
      channel,
      setStatus: (s) => order.push(`status ${s}`),
      announcePlayback: () => order.push('external-playback-start'),
      reload: () => order.push('reload'),
      setTimeout: (cb, ms) => setTimeout(cb, ms),
    });
    expect(order).toEqual([
      'status RELOADING TESSARINE…', 'external-playback-start', 'engine_stop', 'shutdown_audio_engine',
    ]);
    vi.advanceTimersByTime(RELOAD_DELAY_MS - 1);
    expect(order).not.toContain('reload');
    vi.advanceTimersByTime(1);
    expect(order.at(-1)).toBe('reload');
  });

  it('raises the external playback event on the page by default', async () => {
    const heard = vi.fn();
    window.addEventListener('tessarine:external-playback-start', heard);
    await reloadApp({ channel: fakeChannel().channel, setStatus: () => {}, reload: () => {}, setTimeout: () => 0 });
    window.removeEventListener('tessarine:external-playback-start', heard);
    expect(heard).toHaveBeenCalledTimes(1);
  });
});
