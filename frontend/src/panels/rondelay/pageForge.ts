// The page's one forge, wired to the real command channel, the tray, the
// shell's tempo and status line, the PLEXWELL effects and the rack card.
import { desktopChannel } from '../../native/commandChannel';
import { chooseFolderDialog } from '../../native/dialogs';
import { sampleIds } from '../../native/sampleIds';
import { announceExternalPlayback, dispatchPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { workspaceProviders } from '../../workspace/hooks';
import { openRackCard } from '../../requests/rackCardHost';
import { isRestrictedText } from '../../model/restrictedArtists';
import { fiveDigitIds } from '../../model/trayNames';
import { nextTrayId, trayStore } from '../../model/trayStore';
import { forgeTrayEntry, type ForgeRender } from './carvexExport';
import { FarsteadRoute } from './farsteadRoute';
import { Forge } from './forge';

const log = (message: string, error?: unknown) => console.error(message, error ?? '');

export function addForgeRenderToTray(render: ForgeRender): void {
  trayStore.prepend(forgeTrayEntry(render, nextTrayId(), fiveDigitIds.next(), isRestrictedText));
}

export function createPageForge(): { forge: Forge; route: FarsteadRoute } {
  const forge = new Forge({
    channel: desktopChannel,
    sampleIds,
    bpm: () => shell.state.bpm,
    tray: () => trayStore.list(),
    storage: window.localStorage,
    chooseFolder: (title) => chooseFolderDialog({ title }),
    apiBase: async () => {
      const base = await desktopChannel<unknown>('desktop_maker_api_base');
      return typeof base === 'string' ? base : null;
    },
    fetch: (url, init) => window.fetch(url, init),
    status: (message) => dispatchPageEvent('tessarine:forge-drag-status', { message }),
    announcePlayback: () => announceExternalPlayback(),
    regionDrag: (active) => dispatchPageEvent('tessarine:rondelay-region-drag', { active }),
    carvexEffects: () => {
      const p = workspaceProviders().plexwell.capture();
      return { ombraEx: p.ombraEx, vrennAmount: p.rift, vrennMode: p.riftMode, carvexFxOrder: p.carvexFxOrder };
    },
    addToTray: addForgeRenderToTray,
    carvexDone: () => dispatchPageEvent('tessarine:forge-carvex-done'),
    openRackCard,
    log,
  });
  const route = new FarsteadRoute({
    channel: desktopChannel,
    exportComposite: async () => {
      const render = await forge.exportComposite();
      return { path: render.path, name: render.name };
    },
    dragging: () => forge.dragging,
    onChange: () => {},
    log,
    setStatus: shell.setStatus,
  });
  return { forge, route };
}
