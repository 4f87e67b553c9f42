// The page's plug-in routing: the tray routes, the rack card's live route,
// tempo follow and the MODES configurations, wired to the shell's instance
// list, the tray, the rack card and the spectral stage.
import { desktopChannel } from '../../native/commandChannel';
import { dispatchPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { Store } from '../../state/store';
import { registerWorkspaceProvider, workspaceProviders } from '../../workspace/hooks';
import { rackCard } from '../rack/pageRackCard';
import { spectralStage } from '../rack/spectral/pageSpectralStage';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { createTrayProvider } from '../../workspace/trayProvider';
import { FarsteadConfigurations } from './configurations';
import { LiveRoute } from './liveRoute';
import { farsteadTelemetry } from '../../routing/pageTelemetry';
import { TempoFollow } from './tempoFollow';
import { TrayRouting } from './trayRouting';

const log = (message: string, detail: string) => console.error(message, detail);
const instances = () => shell.state.farsteads;
const ensureCached = (trayId: number) => trayStore.ensureCached(trayId);

// Set by the routing's page duties: whether the MODES dialog is shown.
export const modesDialog = new Store<{ open: boolean }>({ open: false });

export const liveRoute: LiveRoute = new LiveRoute({
  channel: desktopChannel,
  card: {
    trayId: () => rackCard.state.trayId,
    shownSample: () => rackCard.shownSample(),
    settingsJson: () => rackCard.settingsJson(),
    spectralJson: (cardJson) => (spectralStage.hasSession() ? spectralStage.rackJson(cardJson) : null),
    setPageProgress: (progress) => { if (!rackCard.state.previewing) rackCard.store.set({ progress }); },
  },
  spectro: () => (rackCard.state.spectralShown ? spectralStage : null),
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
    cardShows: (trayId) => rackCard.state.open && rackCard.state.trayId === trayId,
    openCard: (trayId) => void rackCard.request({ kind: 'tray', trayId }),
    startLive: (farsteadId) => liveRoute.startDawLive(farsteadId),
    liveInstance: () => liveRoute.instance,
  },
  workspaceBusy: () => shell.state.busy,
  setStatus: shell.setStatus,
  log,
});

rackCard.attachLiveRoute({ switchOff: () => liveRoute.switchOff(), push: (json) => liveRoute.push(json), active: liveRoute.active });
spectralStage.attachSpectroLive({ push: (outputCacheId) => liveRoute.pushSpectral(outputCacheId) });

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
  let shownTray = rackCard.state.trayId;
  const stopCard = rackCard.store.subscribe(() => {
    if (rackCard.state.trayId === shownTray) return;
    shownTray = rackCard.state.trayId;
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
