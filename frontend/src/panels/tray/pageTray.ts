// The page's one tray: its buttons wired to the real command channel,
// dialogs and pitch readout, over the page's store and playback.
import { trayPitchReadout } from '../../displays/pitch/pitchReadout';
import { desktopChannel } from '../../native/commandChannel';
import { openFileDialog, saveFileDialog } from '../../native/dialogs';
import { sampleIds } from '../../native/sampleIds';
import { shell } from '../../state/shellState';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { openQuorvaneSuite } from '../../requests/quorvaneHost';
import { openSourceMatrix } from '../../requests/matrixHost';
import { openRackCard } from '../../requests/rackCardHost';
import { TrayActions } from './trayActions';
import { createTrayProvider } from '../../workspace/trayProvider';

const log = (message: string, detail: string) => console.error(message, detail);


export const trayActions = new TrayActions({
  channel: desktopChannel,
  store: trayStore,
  sampleIds,
  setStatus: shell.setStatus,
  openDialog: (options) => openFileDialog(options),
  saveDialog: (options) => saveFileDialog(options),
  detectPitch: (sample) => void trayPitchReadout.detect(sample),
  playingId: () => trayPlayback.snapshot().playingId,
  fullStop: () => trayPlayback.fullStop(),
  openRackCard: (trayId) => openRackCard({ kind: 'tray', trayId }),
  openSourceMatrix,
  openQuorvaneSuite,
  log,
});

export const pageTrayProvider = createTrayProvider(trayStore, trayPlayback);
