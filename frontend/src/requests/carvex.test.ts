// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryPlexwell } from '../workspace/hooks';
import { Carvex, CARVEX_ANIMATION_MS } from './carvex';
import { initialShellState, Shell } from '../state/shellState';

describe('CARVEX button', () => {
  afterEach(() => vi.useRealTimers());

  it('asks RONDELAY to render and ends the animation 2,000 ms after it is done', () => {
    vi.useFakeTimers();
    const shell = new Shell(initialShellState());
    const carvex = new Carvex(shell, () => memoryPlexwell());
    const target = new EventTarget();
    const stop = carvex.listen(target);
    const asked = vi.fn();
    window.addEventListener('tessarine:forge-carvex', asked);
    carvex.press();
    window.removeEventListener('tessarine:forge-carvex', asked);
    expect(asked).toHaveBeenCalledTimes(1);
    expect(shell.state).toMatchObject({ status: 'FORGE CARVEX...', carvexRendering: true });
    target.dispatchEvent(new CustomEvent('tessarine:forge-carvex-done'));
    vi.advanceTimersByTime(CARVEX_ANIMATION_MS - 1);
    expect(shell.state.carvexRendering).toBe(true);
    vi.advanceTimersByTime(1);
    expect(shell.state.carvexRendering).toBe(false);
    stop();
  });

  it('starts the PLEXWELL render for PLEXWELL and DRAVEL BRUTE', () => {
    const shell = new Shell(initialShellState());
    const render = vi.fn();
    const plexwell = { ...memoryPlexwell(), standIn: false, startRender: render };
    const carvex = new Carvex(shell, () => plexwell);
    for (const module of ['classic', 'dravel'] as const) {
      shell.chooseModule(module);
      carvex.press();
    }
    expect(render).toHaveBeenCalledTimes(2);
    expect(shell.state.carvexRendering).toBe(false);
  });
});
