// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { Modal } from './Modal';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
afterEach(() => act(() => root?.unmount()));

describe('page dialogs', () => {
  it('closes only the top one on Escape, and none while it may not close', () => {
    const host = document.createElement('div');
    root = createRoot(host);
    const under = vi.fn();
    const top = vi.fn();
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    act(() => root!.render(<><Modal title="LIST" onClose={under}>a</Modal><Modal title="ASK" onClose={top}>b</Modal></>));
    act(escape);
    expect(top).toHaveBeenCalledTimes(1);
    expect(under).not.toHaveBeenCalled();
    act(() => root!.render(<><Modal title="LIST" onClose={under}>a</Modal><Modal title="BUSY">b</Modal></>));
    act(escape);
    expect(under).not.toHaveBeenCalled();
    act(() => root!.render(<Modal title="LIST" onClose={under}>a</Modal>));
    act(escape);
    expect(under).toHaveBeenCalledTimes(1);
  });
});
