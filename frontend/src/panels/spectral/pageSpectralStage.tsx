// The page's one spectral stage, wired to the rack card, the tray, the
// commands and the shell, and mounted into the card's slot.
import { desktopChannel } from '../../native/commandChannel';
import { sampleIds } from '../../native/sampleIds';
import { browserFrames } from '../../polling/timers';
import { announceExternalPlayback, dispatchPageEvent, onPageEvent } from '../../shell/pageEvents';
import { shell } from '../../shell/shellState';
import { useStore } from '../../shell/store';
import { pageRackView, rackCard, readCardWaveform } from '../rack/pageRackCard';
import { registerSpectralStage, type SpectralToggleProps } from '../rack/spectralSlot';
import { trayPlayback, trayStore } from '../tray/pageTray';
import { versionedProcessingName } from '../tray/trayNames';
import { canvasPng } from './colorMaps';
import { SpectralStage } from './spectralStage';
import { SpectralStageView, SpectralToggleButton } from './SpectralStageView';

export const spectralStage = new SpectralStage({
  card: rackCard,
  channel: desktopChannel,
  sampleIds,
  tray: trayStore,
  playback: trayPlayback,
  view: pageRackView,
  encodeImage: canvasPng,
  setStatus: shell.setStatus,
  bpm: () => shell.state.bpm,
  previewVolumePercent: shell.previewVolumePercent,
  readWaveform: readCardWaveform,
  versionedName: versionedProcessingName,
  announceExternalPlayback: () => announceExternalPlayback(),
  onExternalPlayback: (listener) => onPageEvent('tessarine:external-playback-start', listener),
  announceAutomation: (detail) => dispatchPageEvent('tessarine-processing-automation-playback', detail),
  frames: browserFrames,
  clock: () => performance.now(),
  now: () => Date.now(),
  log: (message, detail) => console.error(message, detail),
});
rackCard.spectral = spectralStage;

function PageSpectralStage() {
  const bpm = useStore(shell.store, (s) => s.bpm);
  const synced = useStore(shell.store, (s) => s.tempoSynced);
  return <SpectralStageView stage={spectralStage} bpm={bpm} onBpm={shell.setBpm} tempoSynced={synced} />;
}

function PageSpectralToggle({ shown }: SpectralToggleProps) {
  return <SpectralToggleButton stage={spectralStage} shown={shown} />;
}

registerSpectralStage(PageSpectralStage, PageSpectralToggle);
