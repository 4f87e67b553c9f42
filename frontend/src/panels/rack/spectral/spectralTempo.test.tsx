// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { SpectralStage, type SpectralStageDeps } from './spectralStage';
import { SpectralStageView } from './SpectralStageView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host.remove(); });

function mount(onBpm: (bpm: number) => void) {
  const stage = new SpectralStage({
    view: { showSpectralGrid: true, spectralGridDivision: '1/4' },
    playback: { fullStop: async () => {}, onFullStop: () => () => {} },
    onExternalPlayback: () => () => {},
  } as unknown as SpectralStageDeps);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<SpectralStageView stage={stage} bpm={120} onBpm={onBpm} />));
  return host.querySelector<HTMLInputElement>('input.spectral-stage__tempo')!;
}

// One key at a time, each landing on what the field shows at that moment.
function typeKeys(input: HTMLInputElement, keys: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  for (const key of keys) {
    act(() => {
      setter.call(input, input.value + key);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
}

describe('SPECTRO tempo field', () => {
  it('keeps the keys typed on the way to a tempo, takes it in 60..220, and goes back on leaving with another', () => {
    const onBpm = vi.fn();
    const input = mount(onBpm);
    act(() => input.focus());
    setValue(input, '');
    typeKeys(input, '140');
    expect([input.value, onBpm.mock.calls]).toEqual(['140', [[140]]]);
    setValue(input, '');
    typeKeys(input, '250');
    expect([input.value, onBpm.mock.calls.length]).toEqual(['250', 1]);
    act(() => input.blur());
    expect(input.value).toBe('120');
  });
});

function setValue(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
