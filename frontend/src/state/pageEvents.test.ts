// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { dispatchPageEvent, onPageEvent } from './pageEvents';

describe('page events', () => {
  it('carries the detail to listeners until they stop listening', () => {
    const target = new EventTarget();
    const heard = vi.fn();
    const stop = onPageEvent('tessarine:rondelay-region-drag', heard, target);
    dispatchPageEvent('tessarine:rondelay-region-drag', { active: true }, target);
    stop();
    dispatchPageEvent('tessarine:rondelay-region-drag', { active: false }, target);
    expect(heard.mock.calls).toEqual([[{ active: true }]]);
  });

  it('reaches window listeners by the event name', () => {
    const heard = vi.fn();
    window.addEventListener('tessarine:forge-drag-status', (e) => heard((e as CustomEvent).detail));
    dispatchPageEvent('tessarine:forge-drag-status', { message: 'DROP' });
    expect(heard).toHaveBeenCalledWith({ message: 'DROP' });
  });
});
