// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MasterMeter } from './meter/MasterMeter';
import { MasterMeter as Meter } from './meter/masterMeter';
import { WaveformBarStrip } from './waveform/WaveformBarStrip';
import { Waveform3DView } from './waveform3d/Waveform3DView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const data = (peaks: number[]) => async () => ({ peaks, durationMs: 1000, spectrogram: null });
const fire = (element: Element, type: string, init: MouseEventInit) =>
  act(() => void element.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init })));

describe('waveform bar strip', () => {
  it('shows placeholders, then one bar per peak; a click on a crop strip selects zero width and a double click clears', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const onSelect = vi.fn();
    const onClear = vi.fn();
    await act(async () =>
      root.render(
        <WaveformBarStrip
          nativePath="/s.wav"
          bars={4}
          read={data([1, 0.5, 0, 1])}
          crop={{ snapMs: 30, selection: null, onSelect, onClear }}
        />,
      ),
    );
    const strip = host.querySelector('.waveform-strip')!;
    expect(strip.getAttribute('data-state')).toBe('ready');
    const bars = host.querySelectorAll<HTMLElement>('.waveform-strip__bar');
    expect(Array.from(bars, (b) => Math.round(parseFloat(b.style.height) * 100) / 100)).toEqual([24, 21.59, 3, 24]);
    strip.getBoundingClientRect = () => ({ left: 0, width: 200, top: 0, height: 24 }) as DOMRect;
    fire(strip, 'pointerdown', { clientX: 100, button: 0 });
    fire(strip, 'pointerup', { clientX: 100, button: 0 });
    expect(onSelect).toHaveBeenCalledWith(0.5, 0.5);
    fire(strip, 'dblclick', {});
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it('keeps 36 small placeholders when the read fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const read = async () => {
      throw 'broken';
    };
    await act(async () => root.render(<WaveformBarStrip nativePath="/s.wav" read={read} />));
    expect(host.querySelectorAll('.waveform-strip__bar--placeholder')).toHaveLength(36);
    expect(log).toHaveBeenCalledWith('Waveform generation failed:', 'broken');
  });
});

describe('3D waveform view', () => {
  it('without WebGL logs the failure and falls back to the bar strip, with its mode menu', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => root.render(<Waveform3DView nativePath="/s.wav" read={data([1, 1])} />));
    expect(log.mock.calls.some((c) => c[0] === '3D waveform failed:')).toBe(true);
    expect(host.querySelector('.waveform-3d')!.getAttribute('data-webgl')).toBe('missing');
    const menu = host.querySelector<HTMLSelectElement>('select[aria-label="3D waveform display mode"]')!;
    expect(Array.from(menu.options, (o) => o.text)).toEqual(['Point Cloud', 'Sculpture']);
    expect(menu.selectedOptions[0].text).toBe('Point Cloud');
    expect(host.querySelector('.waveform-strip')).not.toBeNull();
  });
});

describe('master meter', () => {
  it('polls while mounted and toggles its mode button between "Freq" and "Vecto"', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const read = vi.fn(async () => ({ active: false, bins: [], left: [], right: [], pitchHz: null }));
    const meter = new Meter({ read, events: new EventTarget(), frames: { request: () => 0, cancel: () => {} } });
    await act(async () => root.render(<MasterMeter meter={meter} poll />));
    expect(read).toHaveBeenCalledWith(true);
    const button = host.querySelector('button')!;
    expect(button.textContent).toBe('Freq');
    act(() => button.click());
    expect(button.textContent).toBe('Vecto');
    expect(host.querySelector('[data-testid="master-meter-note"]')!.textContent).toBe('—');
    act(() => root.unmount());
    root = createRoot(host);
    const calls = read.mock.calls.length;
    await new Promise((r) => setTimeout(r, 60));
    expect(read.mock.calls.length).toBe(calls);
  });
});
