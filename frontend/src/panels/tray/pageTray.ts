// The page's one tray: its store, playback and buttons wired to the real
// command channel, dialogs, meter and pitch readout.
import { fullStopMasterMeter, masterMeter } from '../../displays/meter/masterMeter';
import { attachPageAudioToMeter } from '../../displays/meter/pageAudioFeed';
import { trayPitchReadout } from '../../displays/pitch/pitchReadout';
import { readWaveform } from '../../displays/waveform/waveformSource';
import { desktopChannel } from '../../native/commandChannel';
import { openFileDialog, saveFileDialog } from '../../native/dialogs';
import { sampleIds } from '../../native/sampleIds';
import { browserFrames } from '../../polling/timers';
import { announceExternalPlayback, dispatchPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { openQuorvaneSuite } from '../../requests/quorvaneHost';
import { openSourceMatrix } from '../../requests/matrixHost';
import { openRackCard } from '../../requests/rackCardHost';
import { TrayActions } from './trayActions';
import { TrayPlayback, type PageAudio } from '../../model/trayPlayback';
import { createTrayProvider } from '../../workspace/trayProvider';
import { trayStore } from '../../model/trayStore';

const DURATION_POINTS = 36;
const log = (message: string, detail: string) => console.error(message, detail);

export { trayStore };

export const trayPlayback = new TrayPlayback({
  channel: desktopChannel,
  lookup: (id) => trayStore.lookup(id),
  setStatus: shell.setStatus,
  previewVolume: () => shell.state.previewVolume,
  readDuration: async (path) => (await readWaveform({ nativePath: path, points: DURATION_POINTS, previewOnly: false })).durationMs,
  detectPitchSoon: (sample) => trayPitchReadout.detectSoon(sample),
  announceExternalPlayback: () => announceExternalPlayback(),
  announceAutomationInactive: () => dispatchPageEvent('tessarine-processing-automation-playback', { active: false, progress: 0 }),
  meterFullStop: fullStopMasterMeter,
  createAudio: (url) => new Audio(url),
  attachToMeter: (audio: PageAudio) => attachPageAudioToMeter(audio as HTMLAudioElement, masterMeter),
  frames: browserFrames,
  clock: () => performance.now(),
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  log,
});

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
