// The page's one tray store and sample playback, wired to the real command
// channel, the master meter and the pitch readout: the tray shows them, and
// every panel that plays or looks up a tray entry uses them.
import { fullStopMasterMeter, masterMeter } from '../displays/meter/masterMeter';
import { attachPageAudioToMeter } from '../displays/meter/pageAudioFeed';
import { trayPitchReadout } from '../displays/pitch/pitchReadout';
import { readWaveform } from '../displays/waveform/waveformSource';
import { desktopChannel } from '../native/commandChannel';
import { browserFrames } from '../polling/timers';
import { announceExternalPlayback, dispatchPageEvent } from '../state/pageEvents';
import { shell } from '../state/shellState';
import { TrayPlayback, type PageAudio } from './trayPlayback';
import { trayStore } from './trayStore';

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
