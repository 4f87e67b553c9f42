// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { installFakeCommandChannel, type FakeCommandChannel } from '../../polling/fakeCommandChannel';
import { shell } from '../../state/shellState';
import { clearHoverHint, showHoverHint } from '../../state/hoverHint';
import { ReadoutPanel, TokenomicsMount } from './ReadoutPanel';
import { TOKEN_SHOP_URL } from '../../state/tokenReadout';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement;
let fake: FakeCommandChannel;
afterEach(() => { act(() => root?.unmount()); host.remove(); fake.uninstall(); });

function mount() {
  fake = installFakeCommandChannel();
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<><ReadoutPanel showEnvisia={false} /><TokenomicsMount /></>));
}

const byTest = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);

describe('readout panel', () => {
  it('shows a hovered hint in place of the engine lines, and the lines again once it goes', () => {
    mount();
    act(() => shell.store.set({ tokenBalance: { value: { balance: 77 }, loading: false } }));
    expect(byTest('readout-panel')!.textContent).toContain('> TOKEN BALANCE: 77> STATUS: ONLINE');
    const hint = { title: 'LAYER MIX', description: 'Drag to blend the layers.' };
    act(() => showHoverHint(hint));
    expect(byTest('readout-hint')!.textContent).toBe('LAYER MIXDrag to blend the layers.');
    expect(byTest('token-balance')).toBeNull();
    act(() => clearHoverHint(hint));
    expect(byTest('token-balance')!.dataset.balance).toBe('77');
  });

  it('reads the balance again on a click and opens only the fixed token shop', async () => {
    mount();
    fake.answer('desktop_token_balance', () => ({ balance: 5, free_balance: 0, paid_balance: 5 }));
    fake.answer('plugin:opener|open_url', () => null);
    await act(async () => byTest('token-balance')!.click());
    expect(fake.callsOf('desktop_token_balance')).toHaveLength(1);
    expect(byTest('token-balance')!.dataset.balance).toBe('5');
    act(() => byTest('tokenomics-button')!.click());
    expect(byTest('tokenomics-dialog')!.textContent).toContain('NEURAL SUITE80 TOKENS');
    await act(async () => byTest('add-tokens')!.click());
    expect(fake.callsOf('plugin:opener|open_url')).toEqual([{ url: TOKEN_SHOP_URL }]);
  });
});
