// The page's one spectral stage, wired to the rack card, the tray, the
// commands and the shell, and mounted into the card's slot.
import { desktopBytesCall } from '../../../native/binaryAnswers';
import { shell } from '../../../state/shellState';
import { useStore } from '../../../state/store';
import { pageRackView, processingPageDeps, rackCard } from '../pageRackCard';
import { registerSpectralStage, type SpectralToggleProps } from '../spectralSlot';
import { trayPlayback, trayStore } from '../../../model/pageSamples';
import { canvasPng, pictureDrawn } from './colorMaps';
import { SpectralStage } from './spectralStage';
import { SpectralStageView, SpectralToggleButton } from './SpectralStageView';

export const spectralStage = new SpectralStage({
  ...processingPageDeps,
  card: rackCard,
  // The stage speaks as the card, whose statuses end with it.
  setStatus: rackCard.say,
  tray: trayStore,
  playback: trayPlayback,
  view: pageRackView,
  encodeImage: canvasPng,
  pictureDrawn,
  callWithBytes: desktopBytesCall,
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
