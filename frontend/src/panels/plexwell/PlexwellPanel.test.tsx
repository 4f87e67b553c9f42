// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { hoverHintStore } from '../../state/hoverHint';
import { workspaceProviders } from '../../workspace/hooks';
import { plexwell } from './pagePlexwell';
import { PlexwellPanel } from './PlexwellPanel';
import { installFakeCommandChannel } from '../../polling/fakeCommandChannel';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host.remove(); });

function mount() {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<PlexwellPanel />));
}

const q = <T extends Element = HTMLElement>(id: string) => host.querySelector<T>(`[data-testid="${id}"]`);
const faders = () => [...host.querySelectorAll('[data-testid^="plexwell-fader-"]')].map((f) => f.getAttribute('data-testid')!.slice(15));

describe('PLEXWELL panel view', () => {
  it('shows the morph controls only in morph mode and hides BEAT there', () => {
    mount();
    expect(workspaceProviders().plexwell.standIn).toBeUndefined();
    expect(faders()).toEqual(['bass', 'kick', 'beat', 'snare', 'mid', 'fx', 'atmosphere', 'perc', 'foley']);
    expect(q<HTMLSelectElement>('plexwell-artist-B')!.disabled).toBe(true);
    expect(q<HTMLInputElement>('plexwell-blend')!.disabled).toBe(true);
    expect(q('plexwell-rate')).toBeNull();

    act(() => q<HTMLButtonElement>('plexwell-morph-mode')!.click());
    expect(faders()).not.toContain('beat');
    expect(q<HTMLSelectElement>('plexwell-artist-B')!.disabled).toBe(false);
    expect(q('plexwell-rate')!.getAttribute('title')).toBe('WRENCHMORPH musical movement rate');
    expect(host.textContent).toContain('50% / 50%');
    act(() => q<HTMLButtonElement>('plexwell-style-smooth')!.click());
    expect(q('plexwell-rate')).toBeNull();
    act(() => plexwell.set('morphEnabled', false));
  });

  it('numbers the effect order and swaps it from either dial', () => {
    mount();
    expect([q('plexwell-vrenn-order')!.textContent, q('plexwell-ombra-order')!.textContent]).toEqual(['1', '2']);
    act(() => q<HTMLButtonElement>('plexwell-ombra-order')!.click());
    expect(plexwell.settings.carvexFxOrder).toBe('ombra-vrenn');
    expect([q('plexwell-vrenn-order')!.textContent, q('plexwell-ombra-order')!.textContent]).toEqual(['2', '1']);
    act(() => q<HTMLButtonElement>('plexwell-vrenn-order')!.click());
    expect(plexwell.settings.carvexFxOrder).toBe('vrenn-ombra');
  });

  it('puts a hover hint in the readout while a fader is hovered', () => {
    mount();
    const snare = q('plexwell-fader-snare')!.closest('.plexwell-fader')!;
    act(() => { snare.dispatchEvent(new MouseEvent('mouseover', { bubbles: true })); });
    expect(hoverHintStore.get().hint?.title).toBe('SNARE');
    act(() => { snare.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })); });
    expect(hoverHintStore.get().hint).toBeNull();
  });
});

describe('PLEXWELL catalogue', () => {
  it('logs a catalogue the maker host does not give', async () => {
    const channel = installFakeCommandChannel();
    channel.answer('desktop_maker_api_base', () => 'http://127.0.0.1:9');
    const fetchSpy = vi.spyOn(window, 'fetch').mockRejectedValue(new TypeError('Load failed'));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      mount();
      await vi.waitFor(() => expect(errors).toHaveBeenCalledWith('[PLEXWELL] library catalogue failed:', 'Load failed'));
      expect(fetchSpy.mock.calls[0][0]).toBe('http://127.0.0.1:9/desktop-api/api/library/catalogue');
    } finally {
      errors.mockRestore();
      fetchSpy.mockRestore();
      channel.uninstall();
    }
  });
});
