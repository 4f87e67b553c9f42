// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import { testTray } from '../../testing/trayFixture';
import { onMorphSourceDrag } from '../../requests/morphDragHost';
import { SampleTray } from './SampleTray';
import { TrayActions } from './trayActions';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
afterEach(() => { act(() => root?.unmount()); host.remove(); });

function mount() {
  const fake = fakeChannel({ read_desktop_waveform: { peaks: [0.1, 0.5], duration_ms: 1000 } });
  const tray = testTray(fake.channel, new SampleIdRegistry(async () => {}));
  const actions = new TrayActions({
    channel: fake.channel, store: tray.store, sampleIds: new SampleIdRegistry(async () => {}), setStatus: () => {},
    openDialog: async () => null, saveDialog: async () => null, detectPitch: () => {}, playingId: () => null,
    fullStop: async () => {}, openRackCard: vi.fn(), openSourceMatrix: () => true, openQuorvaneSuite: () => true, log: () => {},
  });
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(
    <SampleTray store={tray.store} playback={tray.playback} actions={actions} showFarsteadTag={false} showEnvisia setStatus={() => {}} />,
  ));
  return tray;
}

const q = (id: string) => host.querySelector<HTMLButtonElement>(`[data-testid="${id}"]`)!;
const names = () => [...host.querySelectorAll('[data-testid="tray-slot-name"]')].map((n) => n.textContent);

describe('sample tray view', () => {
  it('pages through four slots at a time and keeps a page that emptied', () => {
    const { store } = mount();
    act(() => {
      for (let id = 1; id <= 5; id += 1) store.prepend({ id, name: `Hit${id}.wav`, native_path: `/h${id}.wav`, native_cache_id: 10 + id });
    });
    expect(q('tray-count').textContent).toBe('5/20 STORED');
    expect(names()).toEqual(['TSSRN_Hit5.wav', 'TSSRN_Hit4.wav', 'TSSRN_Hit3.wav', 'TSSRN_Hit2.wav']);
    expect(host.querySelector('[data-tray-id="5"]')?.getAttribute('data-engine-sample-id')).toBe('15');
    expect(q('tray-previous').disabled).toBe(true);
    act(() => q('tray-next').click());
    expect(names()).toEqual(['TSSRN_Hit1.wav']);
    expect(host.querySelectorAll('.tray-slot--empty')).toHaveLength(3);
    expect(q('tray-next').disabled).toBe(true);
    act(() => { store.remove(1); });
    expect(q('sample-tray').dataset.page).toBe('1');
    expect(host.querySelectorAll('.tray-slot--empty')).toHaveLength(4);
    act(() => q('tray-previous').click());
    expect(names()).toHaveLength(4);
  });

  it('offers MTX only for layered generations and QVRS only when resampling is allowed', () => {
    const { store } = mount();
    act(() => {
      store.prepend({ id: 1, name: 'a.wav', generationId: 'g1', stems: { bass: {} } });
      store.prepend({ id: 2, name: 'b.wav', qvrsRestricted: true });
    });
    const slot = (id: number) => host.querySelector(`[data-tray-id="${id}"]`)!;
    expect(slot(1).querySelector('[data-testid="tray-mtx"]')).not.toBeNull();
    expect(slot(1).querySelector('[data-testid="tray-qvrs"]')).not.toBeNull();
    expect(slot(2).querySelector('[data-testid="tray-mtx"]')).toBeNull();
    expect(slot(2).querySelector('[data-testid="tray-qvrs"]')).toBeNull();
    expect(q('tray-envisia')).not.toBeNull();
  });

  it('hands a primary press outside the slot buttons to the morph drag', () => {
    const { store } = mount();
    act(() => { store.prepend({ id: 4, name: 'a.wav' }); });
    const starts: unknown[] = [];
    const stop = onMorphSourceDrag((start) => starts.push(start));
    const press = (target: Element, button = 0) =>
      act(() => { target.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true, button, clientX: 12, clientY: 34 })); });
    const slot = host.querySelector('[data-tray-id="4"]')!;
    press(slot.querySelector('[data-testid="tray-slot-name"]')!);
    press(slot.querySelector('[data-testid="tray-play"]')!);
    press(slot, 2);
    stop();
    expect(starts).toEqual([{ trayId: 4, clientX: 12, clientY: 34 }]);
  });
});
