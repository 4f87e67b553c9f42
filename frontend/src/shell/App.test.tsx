import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { App } from './App';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement | undefined;

function resize(width: number, height: number) {
  Object.assign(window, { innerWidth: width, innerHeight: height });
  window.dispatchEvent(new Event('resize'));
}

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
    act(() => root!.render(<App />));
    const surface = () => host!.querySelector<HTMLElement>('.shell-surface');
    expect(surface()?.style.transform).toBe('scale(1)');
    expect(host.querySelector('#tessarine-master-meter')).not.toBeNull();
    expect(host.querySelectorAll('.panel-place')).toHaveLength(3);

    act(() => resize(799, 600));
    expect(surface()).toBeNull();
    expect(host.querySelector('[data-testid="switch-device"] h1')?.textContent).toBe('SWITCH DEVICE');

    act(() => resize(660, 1000));
    expect(surface()).toBeNull();
    act(() => resize(1980, 1188));
    expect(surface()?.style.transform).toBe('scale(1.5)');
  });
});
