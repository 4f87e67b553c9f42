// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { LaunchedPage } from './LaunchedPage';
import { App } from './App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement | undefined;

function resize(width: number, height: number) {
  Object.assign(window, { innerWidth: width, innerHeight: height });
  window.dispatchEvent(new Event('resize'));
}

// What the producer sees: the element, or a folder around it, is hidden.
const hidden = (element: Element | null | undefined) => element?.closest('[hidden]') != null;

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

describe('page layout', () => {
  it('shows only the SWITCH DEVICE notice below 800 x 600, recomputed on every resize', () => {
    resize(1320, 792);
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    act(() => root!.render(<LaunchedPage Workspace={App} />));
    const surface = () => host!.querySelector<HTMLElement>('.shell-surface');
    expect(surface()?.style.transform).toBe('scale(1)');
    expect(host.querySelector('#tessarine-master-meter')).not.toBeNull();
    expect(host.querySelectorAll('.panel-place')).toHaveLength(3);

    expect(hidden(host.querySelector('.intro-overlay'))).toBe(false);

    act(() => resize(799, 600));
    expect(hidden(surface())).toBe(true);
    expect(hidden(host.querySelector('.intro-overlay'))).toBe(true);
    expect(host.querySelector('[data-testid="switch-device"] h1')?.textContent).toBe('SWITCH DEVICE');

    act(() => resize(660, 1000));
    expect(hidden(surface())).toBe(true);
    act(() => resize(1980, 1188));
    expect(hidden(surface())).toBe(false);
    expect(host.querySelector('[data-testid="switch-device"]')).toBeNull();
    expect(hidden(host.querySelector('.intro-overlay'))).toBe(false);
    expect(surface()?.style.transform).toBe('scale(1.5)');
  });

  it('keeps the panels mounted and the passed intro gone while the window is too small', () => {
    vi.useFakeTimers();
    try {
      resize(1320, 792);
      host = document.createElement('div');
      document.body.appendChild(host);
      root = createRoot(host);
      act(() => root!.render(<LaunchedPage Workspace={App} />));
      act(() => host!.querySelector<HTMLButtonElement>('.intro-overlay__enter')!.click());
      act(() => vi.advanceTimersByTime(1200));
      expect(host.querySelector('.intro-overlay')).toBeNull();
      const panel = host.querySelector('[data-testid="panel-snare"]');

      act(() => resize(799, 600));
      expect(host.querySelector('[data-testid="panel-snare"]')).toBe(panel);
      act(() => resize(1320, 792));
      expect(host.querySelector('[data-testid="panel-snare"]')).toBe(panel);
      expect(host.querySelector('.intro-overlay')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
