// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { fakeChannel } from '../../testing/fakeChannel';
import type { FarsteadInfo } from '../../state/shellState';
import { FarsteadConfigurations } from './configurations';
import { ModesDialog } from './ModesDialog';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host.remove(); });

const list: FarsteadInfo[] = [
  { farsteadId: 'f1', persistentId: 'P1', sampleName: '', slot: 1, displayName: 'FARSTEAD 01', connected: true, lastSeenMsAgo: 0, ownerId: null },
];

function mount(saved: unknown[]) {
  const fake = fakeChannel();
  const c = new FarsteadConfigurations({
    channel: fake.channel, instances: () => list, processingSampleOf: () => undefined, workspaceBusy: () => false,
    restore: {
      trayExists: () => false, routeTray: async () => false, rondelay: () => null, cardShows: () => false, openCard: () => {},
      startLive: async () => false, liveInstance: () => null,
    },
    setStatus: () => {}, log: () => {},
  });
  c.restoreSaved(saved, null);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<ModesDialog configurations={c} instances={list} busy={false} onClose={() => {}} />));
  const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
  return { c, fake, q, tabs: () => [...host.querySelectorAll<HTMLButtonElement>('[data-testid="modes-tab"]')] };
}

const key = (el: HTMLElement, k: string) => act(() => { el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })); });

describe('MODES dialog', () => {
  it('orders tabs by slot and moves with the arrows cyclically, Home and End', () => {
    const k = mount([{ id: 'c', slot: 3 }, { id: 'a', slot: 1, farsteadId: 'f1' }, { id: 'b', slot: 2, sampleName: 'Bass.wav' }]);
    expect(k.tabs().map((t) => [t.textContent, t.title])).toEqual([
      ['1', 'Connected'], ['2', 'Offline · settings retained'], ['3', 'Offline · settings retained'],
    ]);
    expect(k.c.state.selectedId).toBe('c');
    key(k.tabs()[2], 'ArrowRight');
    expect(k.c.state.selectedId).toBe('a');
    expect(k.q('modes-link')?.textContent).toBe('FARSTEAD 01 · CONNECTED');
    key(k.tabs()[0], 'ArrowLeft');
    expect(k.c.state.selectedId).toBe('c');
    key(k.tabs()[0], 'End');
    expect(k.c.state.selectedId).toBe('c');
    key(k.tabs()[2], 'Home');
    key(k.tabs()[0], 'ArrowRight');
    expect(k.q('modes-sample')?.textContent).toBe('Bass.wav');
    expect(k.q('modes-link')?.textContent).toBe('OFFLINE · SETTINGS RETAINED');
    expect(k.q('modes-restore')?.textContent).toBe('WAITING FOR FARSTEAD');
  });

  it('CPU FRIENDLY in TIMESTRETCH shows MONO and locks a RETRIG release at 3 ms; LEGATO frees it', () => {
    const k = mount([{ id: 'a', slot: 1, modes: { preserveDuration: true, cpuFriendlyMode: true, releaseMs: 250 } }]);
    const release = () => k.q('modes-release') as HTMLInputElement;
    expect(k.q('modes-voices-poly')?.getAttribute('aria-pressed')).toBe('false');
    expect(k.q('modes-voices-mono')?.getAttribute('aria-pressed')).toBe('true');
    expect((k.q('modes-voices-poly') as HTMLButtonElement).disabled).toBe(true);
    expect([release().value, release().disabled, k.q('modes-release-locked')?.textContent]).toEqual(['3', true, 'LOCKED']);
    act(() => k.q('modes-trigger-legato')!.click());
    expect([release().value, release().disabled]).toEqual(['250', false]);
    act(() => k.q('modes-pitch-classic')!.click());
    expect((k.q('modes-cpu') as HTMLButtonElement).disabled).toBe(true);
    expect(k.q('modes-cpu')?.title).toBe('Available in Timestretch mode');
    expect([k.q('modes-voices-poly')?.getAttribute('aria-pressed'), (k.q('modes-voices-poly') as HTMLButtonElement).disabled]).toEqual(['true', false]);
    expect(k.c.state.configurations[0].modes).toMatchObject({ cpuFriendlyMode: true, polyphonic: true, releaseMs: 250 });
  });

  it('without configurations asks for an instance', () => {
    const k = mount([]);
    expect(host.textContent).toContain('Open an FARSTEAD instance in your DAW to configure its MIDI modes and envelope.');
    expect(k.tabs()).toHaveLength(0);
  });
});
