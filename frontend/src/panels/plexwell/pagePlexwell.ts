// The page's one PLEXWELL panel model and Source Matrix, wired to the real
// command channel, the tray, the shell's tempo, status and CARVEX animation.
import { readWaveform } from '../../displays/waveform/waveformSource';
import { desktopChannel } from '../../native/commandChannel';
import { sampleIds } from '../../native/sampleIds';
import { carvex } from '../../requests/carvex';
import { announceExternalPlayback } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { closeQuorvaneSuite } from '../../requests/quorvaneHost';
import { trayStore } from '../../model/trayStore';
import { monthPackLabel } from '../../model/monthPack';
import { markMorphing } from '../../requests/morphingSlots';
import { Plexwell } from './plexwell';
import { SourceMatrix } from './sourceMatrix';

const LAYER_DURATION_POINTS = 12;
const log = (message: string, detail: string) => console.error(message, detail);

export const plexwell = new Plexwell({
  channel: desktopChannel,
  tray: trayStore,
  sampleIds,
  setStatus: shell.setStatus,
  bpm: () => shell.state.bpm,
  monthLabel: () => monthPackLabel(),
  animation: { start: carvex.startAnimation, endLater: carvex.endAnimationLater },
  resetResampling: closeQuorvaneSuite,
  markMorphing,
  log,
});

export const sourceMatrix = new SourceMatrix({
  channel: desktopChannel,
  tray: trayStore,
  sampleIds,
  setStatus: shell.setStatus,
  volume: () => shell.previewVolumePercent(),
  announceExternalPlayback: () => announceExternalPlayback(),
  readDurationMs: async (path) =>
    (await readWaveform({ nativePath: path, points: LAYER_DURATION_POINTS, previewOnly: false })).durationMs,
  log,
});
