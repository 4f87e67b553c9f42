// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Menus } from './Menus';
import { TempoField } from '../../controls/TempoField';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host.remove(); });

function mount(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('tempo field', () => {
  it('takes a typed tempo once it is in range and goes back on leaving with a bad one', () => {
    const onBpm = vi.fn();
    mount(<TempoField bpm={172} onBpm={onBpm} />);
    const input = host.querySelector('input')!;
    act(() => input.focus());
    for (const step of ['1', '14', '140']) type(input, step);
    expect(onBpm.mock.calls).toEqual([[140]]);
    type(input, '4000');
    expect(input.value).toBe('4000');
    act(() => input.blur());
    expect(input.value).toBe('172');
  });
});

describe('menus', () => {
  it('opens one menu at a time and closes it when an entry is chosen', () => {
    const chosen = vi.fn();
    mount(<Menus disabled={false} menus={{
      FILE: [{ label: 'SAVE WORKSPACE', onChoose: chosen }],
      SETTINGS: [{ label: 'STORAGE', onChoose: () => {} }],
    }} />);
    const [file, settings] = host.querySelectorAll<HTMLButtonElement>('.menu__button');
    act(() => file.click());
    expect(host.textContent).toContain('SAVE WORKSPACE');
    act(() => settings.click());
    expect(host.textContent).not.toContain('SAVE WORKSPACE');
    expect(host.textContent).toContain('STORAGE');
    act(() => settings.click());
    act(() => file.click());
    act(() => host.querySelector<HTMLButtonElement>('.menu__entry')!.click());
    expect(chosen).toHaveBeenCalledTimes(1);
    expect(host.querySelector('.menu__list')).toBeNull();
  });
});
