// The page's plug-in routing: the tray routes, the rack card's live route,
// tempo follow and the MODES configurations, wired to the shell's instance
// list, the tray, and the rack card and its spectral stage as the shell
// connects them.
import { desktopChannel } from '../../native/commandChannel';
import { dispatchPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { Store } from '../../state/store';
import { registerWorkspaceProvider, workspaceProviders } from '../../workspace/hooks';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { createTrayProvider } from '../../workspace/trayProvider';
import { FarsteadConfigurations } from './configurations';
import { LiveRoute, type LiveCardPort, type SpectroPort } from './liveRoute';
import { farsteadTelemetry } from '../../routing/pageTelemetry';
import { TempoFollow } from './tempoFollow';
import { TrayRouting } from './trayRouting';

const log = (message: string, detail: string) => console.error(message, detail);
const instances = () => shell.state.farsteads;
const ensureCached = (trayId: number) => trayStore.ensureCached(trayId);

// The rack card and its spectral stage as the routing sees them.
export interface RoutedCard extends LiveCardPort {
  // The spectral stage while the card shows it.
  spectro(): SpectroPort | null;
  // Whether the card is open on this tray entry.
  shows(trayId: number): boolean;
  open(trayId: number): void;
  // Calls back whenever the card's state changes; answers the stop.
  subscribe(listener: () => void): () => void;
}

const noCard: RoutedCard = {
  trayId: () => null,
  shownSample: () => undefined,
  settingsJson: () => '',
  spectralJson: () => null,
  setPageProgress() {},
  spectro: () => null,
  shows: () => false,
  open() {},
  subscribe: () => () => {},
};
let card: RoutedCard = noCard;

// The shell connects the page's rack card at start.
export function connectRoutedCard(routed: RoutedCard): void {
  card = routed;
}

// Set by the routing's page duties: whether the MODES dialog is shown.
export const modesDialog = new Store<{ open: boolean }>({ open: false });

export const liveRoute: LiveRoute = new LiveRoute({
  channel: desktopChannel,
  card: {
    trayId: () => card.trayId(),
    shownSample: () => card.shownSample(),
    settingsJson: () => card.settingsJson(),
    spectralJson: (cardJson) => card.spectralJson(cardJson),
    setPageProgress: (progress) => card.setPageProgress(progress),
  },
  spectro: () => card.spectro(),
  instances,
  trayRouteOf: (trayId) => trayRouting.routeOf(trayId),
  removeTrayRoutesTo: (farsteadId) => trayRouting.removeRoutesTo(farsteadId),
  ensureCached,
  sendLinkedModes: (farsteadId) => configurations.sendLinkedModes(farsteadId),
  stopPlayback: () => trayPlayback.fullStop(),
  feed: farsteadTelemetry,
  announceAutomation: (detail) => dispatchPageEvent('tessarine-processing-automation-playback', detail),
  clock: () => performance.now(),
  setStatus: shell.setStatus,
  log,
});

export const trayRouting: TrayRouting = new TrayRouting({
  channel: desktopChannel,
  lookup: (trayId) => trayStore.lookup(trayId),
  ensureCached,
  instances,
  setStatus: shell.setStatus,
  live: { instance: () => liveRoute.instance, switchOff: () => liveRoute.switchOff() },
  log,
});

export const configurations: FarsteadConfigurations = new FarsteadConfigurations({
  channel: desktopChannel,
  instances,
  processingSampleOf: (farsteadId) => liveRoute.processingMap.get(farsteadId),
  restore: {
    trayExists: (trayId) => trayStore.lookup(trayId) !== undefined,
    routeTray: (trayId, farsteadId) => trayRouting.route(trayId, farsteadId),
    rondelay: () => workspaceProviders().rondelay,
    cardShows: (trayId) => card.shows(trayId),
    openCard: (trayId) => card.open(trayId),
    startLive: (farsteadId) => liveRoute.startDawLive(farsteadId),
    liveInstance: () => liveRoute.instance,
  },
  workspaceBusy: () => shell.state.busy,
  setStatus: shell.setStatus,
  log,
});

// Page-long duties: list changes reach every part, tempo follows, pending
// restores are retried; answers the stop.
export function startFarsteadDuties(): () => void {
  const tempo = new TempoFollow({
    feed: farsteadTelemetry,
    bpm: () => shell.state.bpm,
    setBpm: shell.setBpm,
    setSynced: (tempoSynced) => shell.store.set({ tempoSynced }),
  });
  let list = shell.state.farsteads;
  const listChanged = () => {
    trayRouting.listChanged(list);
    liveRoute.listChanged(list);
    tempo.listChanged(list);
    void configurations.discover(list).then(() => configurations.runRestores());
  };
  listChanged();
  let busy = shell.state.busy;
  const stopShell = shell.store.subscribe(() => {
    if (shell.state.farsteads !== list) {
      list = shell.state.farsteads;
      listChanged();
    }
    if (shell.state.busy !== busy) {
      busy = shell.state.busy;
      if (!busy) void configurations.runRestores();
    }
  });
  const retry = () => void configurations.runRestores();
  let shownTray = card.trayId();
  const stopCard = card.subscribe(() => {
    if (card.trayId() === shownTray) return;
    shownTray = card.trayId();
    retry();
  });
  const stopTray = trayStore.subscribe(retry);
  const stopConfigurations = configurations.store.subscribe(() => queueMicrotask(retry));
  const unregisterTray = registerWorkspaceProvider('tray', createTrayProvider(trayStore, trayPlayback, trayRouting));
  const unregister = registerWorkspaceProvider('farstead', {
    configurations: () => configurations.configurationsForSave(),
    selectedConfigurationId: () => configurations.state.selectedId,
    captureFromLiveInstances: () => configurations.capture(),
    quiet: () => configurations.quiet(),
    restore: (saved, selectedId) => configurations.restoreSaved(saved, selectedId),
    openModesDialog: () => modesDialog.set({ open: true }),
  });
  return () => {
    stopShell();
    stopCard();
    stopTray();
    stopConfigurations();
    unregister();
    unregisterTray();
    tempo.dispose();
    void liveRoute.switchOff();
  };
}
