// @vitest-environment jsdom
// A stroke stays marked on the picture while its sound is updated, and its
// marks go once the new picture is there (or the stroke failed).
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { SpectralStageView } from './SpectralStageView';
import { holdCommand, stageKit } from './stageTestKit';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
});

const settle = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};

const pointer = (type: string, x: number, y: number) => new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0 });

describe('stroke marks', () => {
  it.each([
    ['answered', (held: ReturnType<typeof holdCommand>) => held.release(901), 'SPECTRAL EDIT READY'],
    ['refused', (held: ReturnType<typeof holdCommand>) => held.fail('Spectral session is unavailable'), 'SPECTRAL STROKE ERROR'],
  ])('stay on the picture until the stroke is %s', async (_name, answer, status) => {
    const kit = stageKit();
    await kit.card.openTray(10);
    await kit.stage.open();
    kit.stage.selectTool('laser');
    await settle();
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root!.render(<SpectralStageView stage={kit.stage} bpm={120} onBpm={() => {}} />));
    const surface = host.querySelector<HTMLElement>('[data-testid="spectral-surface"]')!;
    surface.getBoundingClientRect = () => ({ left: 0, top: 0, right: 480, bottom: 300, width: 480, height: 300, x: 0, y: 0 } as DOMRect);

    const held = holdCommand(kit.fake, 'apply_cqt_spectral_session_stroke');
    await act(async () => {
      surface.dispatchEvent(pointer('pointerdown', 100, 150));
      window.dispatchEvent(pointer('pointermove', 200, 150));
      window.dispatchEvent(pointer('pointerup', 200, 150));
      await settle();
    });
    expect(kit.statuses.at(-1)).toBe('UPDATING SOUND...');
    expect(Number(surface.dataset.marks)).toBeGreaterThan(1);
    await act(async () => { answer(held); await settle(); });
    expect(kit.statuses.at(-1)).toBe(status);
    expect(surface.dataset.marks).toBe('0');
  });
});
