// @vitest-environment jsdom
// The status line while the rack card covers the control deck: the card's
// header shows what the spectral stage is doing, from the moment each step
// starts, and what became of work the card's closing dropped.
import { afterEach, describe, expect, it } from 'vitest';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { PitchReadout } from '../../displays/pitch/pitchReadout';
import { RackCardView } from '../../panels/rack/RackCardView';
import { registerSpectralStage } from '../../panels/rack/spectralSlot';
import { SpectralStageView, SpectralToggleButton } from '../../panels/rack/spectral/SpectralStageView';
import { holdCommand, stageKit } from '../../panels/rack/spectral/stageTestKit';
import type { SpectralEdit } from '../../panels/rack/spectral/strokeGeometry';
import { initialShellState, Shell } from '../../state/shellState';
import { RackCardStatus } from './RackCardMount';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let host: HTMLDivElement | undefined;
let unregister: (() => void) | undefined;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  unregister?.();
});

const settle = async () => {
  for (let i = 0; i < 30; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
};
const laser: SpectralEdit[] = [{ tool: 'laser', x: 0.3, y: 0.5, radiusX: 0.012, radiusY: 0.0025, strength: 1 }];

// The open card as the page mounts it, its status line fed by a shell of its own.
async function openCard() {
  const shell = new Shell({ ...initialShellState(), status: 'READY' });
  const kit = stageKit({}, { setStatus: shell.setStatus });
  const pitch = new PitchReadout({
    invoke: kit.fake.channel, sampleIds: kit.sampleIds, decodeUrl: async () => { throw 'no audio here'; }, log: () => {},
  });
  unregister = registerSpectralStage(
    () => <SpectralStageView stage={kit.stage} bpm={120} onBpm={() => {}} />,
    ({ shown }) => <SpectralToggleButton stage={kit.stage} shown={shown} />,
  );
  await kit.card.openTray(10);
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(
    <RackCardView card={kit.card} pitch={pitch} impulseResponseNames={[]} sampleFor={(id) => (id === null ? undefined : kit.tray.lookup(id))}
      trayVersion={0} originalProgress={null} status={<RackCardStatus store={shell.store} />} />,
  ));
  // What the producer reads in the card: the header's status display.
  const seen = () => {
    const status = host!.querySelector<HTMLElement>('[data-testid="rack-card"] .rack-card__header [role="status"]');
    return status ? [...status.children].map((line) => line.textContent).join(' ') : null;
  };
  const step = async (run: () => Promise<unknown> | void) => { await act(async () => { void run(); await settle(); }); };
  return { ...kit, shell, seen, step };
}

describe('the rack card shows the status line', () => {
  it('with the spectral stage at work: building, a stroke, undo and redo, each from its start', async () => {
    const c = await openCard();
    expect(c.seen()).toBe('READY');

    const building = holdCommand(c.fake, 'begin_cqt_spectral_session');
    await c.step(() => c.stage.toggle());
    expect(c.seen()).toBe('BUILDING SPECTROGRAM...');
    await c.step(() => building.release({ sessionId: 1, outputCacheId: 901, durationSeconds: 2 }));
    expect(c.card.state.spectralShown).toBe(true);
    expect(c.seen()).toBe('SPECTROGRAM READY');

    // Each working status is read while its command is still out.
    const table: Array<[string, () => Promise<unknown>, string, string, unknown]> = [
      ['apply_cqt_spectral_session_stroke', () => c.stage.commitStroke(laser), 'UPDATING SOUND...', 'SPECTRAL EDIT READY', 901],
      ['undo_cqt_spectral_session', () => c.stage.undo(), 'UNDOING...', 'SPECTRAL UNDO', 901],
      ['redo_cqt_spectral_session', () => c.stage.redo(), 'REDOING...', 'SPECTRAL REDO', 901],
    ];
    for (const [command, run, working, done, answer] of table) {
      const held = holdCommand(c.fake, command);
      await c.step(run);
      expect([command, c.seen()]).toEqual([command, working]);
      await c.step(() => held.release(answer));
      expect([command, c.seen()]).toEqual([command, done]);
    }
  });

  it.each([
    ['a build', 'begin_cqt_spectral_session', (c: Awaited<ReturnType<typeof openCard>>) => c.stage.toggle(), 'SPECTROGRAM CANCELLED'],
    ['a stroke', 'apply_cqt_spectral_session_stroke', (c: Awaited<ReturnType<typeof openCard>>) => c.stage.commitStroke(laser), 'SPECTRAL EDIT CANCELLED'],
  ])('closing the card during %s says it was dropped', async (_name, command, start, dropped) => {
    const c = await openCard();
    if (command !== 'begin_cqt_spectral_session') await c.step(() => c.stage.open());
    const held = holdCommand(c.fake, command);
    await c.step(() => start(c));
    await c.step(() => c.card.close());
    expect(c.shell.state.status).toBe(dropped);
    await c.step(() => held.release({ sessionId: 5, outputCacheId: 905, durationSeconds: 2 }));
    expect(c.shell.state.status).toBe(dropped);
  });
});
