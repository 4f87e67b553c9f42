// The page's one shell and its workspace controller, wired to the real
// command channel and dialogs, and its CARVEX button.
import { desktopChannel } from '../native/commandChannel';
import { invoke, isDesktop } from '../native/invoke';
import { reportPageHolds } from '../native/pageHolds';
import { sampleIds } from '../native/sampleIds';
import { WorkspaceController } from '../workspace/controller';
import { installPageProviders, workspaceProviders } from '../workspace/hooks';
import { connectRoutedCard, liveRoute } from '../panels/farstead/pageFarstead';
import { pageRackProvider, rackCard } from '../panels/rack/pageRackCard';
import { spectralStage } from '../panels/rack/spectral/pageSpectralStage';
import { pageTrayProvider } from '../panels/tray/pageTray';
import { trayStore } from '../model/trayStore';
import { keepRecoverySnapshot, restoreAfterCrash } from '../workspace/pageRecovery';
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

// A page the desktop loaded again after its web process ended gets back its
// tray and workspace; every page keeps them for the next such reload.
const pageSession = typeof sessionStorage === 'undefined' ? null : sessionStorage;
const holdsReport = isDesktop()
  ? reportPageHolds(sampleIds, (ids) => {
    invoke('hold_page_samples', { sampleIds: ids }).catch((error) => console.warn('Could not tell the desktop what the page holds:', error));
  })
  : null;
restoreAfterCrash({
  location: window.location,
  replaceUrl: (url) => window.history.replaceState(null, '', url),
  storage: pageSession,
  hold: (id, holder) => sampleIds.hold(id, holder),
  releaseLost: () => {
    if (!holdsReport) return;
    holdsReport.flush();
    invoke('release_lost_page_samples').catch((error) => console.warn('Could not let go of the lost page\'s samples:', error));
  },
  replaceTray: (samples, page) => trayStore.replace(samples, page),
  setWorkspace: shell.setWorkspace,
  chooseModule: shell.chooseModule,
  setBpm: shell.setBpm,
  setPreviewVolume: shell.setPreviewVolume,
  setStatus: shell.setStatus,
});
keepRecoverySnapshot({
  storage: pageSession,
  snapshot: () => {
    const state = shell.state;
    return {
      samples: [...trayStore.list()].filter((s) => s.id >= 0),
      trayPage: trayStore.page(),
      workspace: state.workspace,
      activeModule: state.activeModule,
      bpm: state.bpm,
      previewVolume: state.previewVolume,
    };
  },
  subscribe: (listener) => {
    const offTray = trayStore.subscribe(listener);
    const offShell = shell.store.subscribe(listener);
    return () => { offTray(); offShell(); };
  },
});
