// The page's one shell and its workspace controller, wired to the real
// command channel and dialogs, and its CARVEX button.
import { desktopChannel } from '../native/commandChannel';
import { sampleIds } from '../native/sampleIds';
import { WorkspaceController } from '../workspace/controller';
import { installPageProviders, workspaceProviders } from '../workspace/hooks';
import { connectRoutedCard, liveRoute } from '../panels/farstead/pageFarstead';
import { pageRackProvider, rackCard } from '../panels/rack/pageRackCard';
import { spectralStage } from '../panels/rack/spectral/pageSpectralStage';
import { pageTrayProvider } from '../panels/tray/pageTray';
import { carvex } from '../requests/carvex';
import { askConfirmation, showMessage } from '../state/dialogs';
import { shell } from '../state/shellState';


installPageProviders({ tray: pageTrayProvider, rack: pageRackProvider });

export const workspaces = new WorkspaceController({
  channel: desktopChannel,
  shell,
  providers: workspaceProviders,
  sampleIds,
  alert: (text) => void showMessage(text),
  confirm: askConfirmation,
});

// The plug-in routing reaches the rack card and its spectral stage, and
// they push their live changes through it.
connectRoutedCard({
  trayId: () => rackCard.state.trayId,
  shownSample: () => rackCard.shownSample(),
  settingsJson: () => rackCard.settingsJson(),
  spectralJson: (cardJson) => (spectralStage.hasSession() ? spectralStage.rackJson(cardJson) : null),
  setPageProgress: (progress) => { if (!rackCard.state.previewing) rackCard.store.set({ progress }); },
  spectro: () => (rackCard.state.spectralShown ? spectralStage : null),
  shows: (trayId) => rackCard.state.open && rackCard.state.trayId === trayId,
  open: (trayId) => void rackCard.request({ kind: 'tray', trayId }),
  subscribe: (listener) => rackCard.store.subscribe(listener),
});
rackCard.attachLiveRoute({ switchOff: () => liveRoute.switchOff(), push: (json) => liveRoute.push(json), active: liveRoute.active });
spectralStage.attachSpectroLive({ push: (outputCacheId) => liveRoute.pushSpectral(outputCacheId) });
