// The page's one rack card wired to the real tray, playback, commands and
// displays.
import { trayPitchReadout } from '../../displays/pitch/pitchReadout';
import { readWaveform, waveformDurations } from '../../displays/waveform/waveformSource';
import { desktopChannel } from '../../native/commandChannel';
import { sampleIds } from '../../native/sampleIds';
import { browserFrames } from '../../polling/timers';
import { announceExternalPlayback, dispatchPageEvent, onPageEvent } from '../../state/pageEvents';
import { shell } from '../../state/shellState';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { versionedProcessingName } from '../../model/trayNames';
import { loadPresets } from './presets';
import { RackCard } from './rackCard';
import { createRackProvider, type RackViewSettings } from './rackProvider';

const log = (message: string, detail: string) => console.error(message, detail);

// The whole-file waveform the card and its spectral stage draw.
export async function readCardWaveform(path: string, points: number) {
  const data = await readWaveform({ nativePath: path, points, previewOnly: false });
  return { peaks: data.peaks, durationMs: data.durationMs };
}

// What the card and its spectral stage take alike from the page.
export const processingPageDeps = {
  channel: desktopChannel,
  sampleIds,
  setStatus: shell.setStatus,
  status: () => shell.state.status,
  bpm: () => shell.state.bpm,
  previewVolumePercent: shell.previewVolumePercent,
  readWaveform: readCardWaveform,
  versionedName: versionedProcessingName,
  announceExternalPlayback: () => announceExternalPlayback(),
  onExternalPlayback: (listener: () => void) => onPageEvent('tessarine:external-playback-start', listener),
  announceAutomation: (detail: { active: boolean; progress: number }) =>
    dispatchPageEvent('tessarine-processing-automation-playback', detail),
  frames: browserFrames,
  clock: () => performance.now(),
  now: () => Date.now(),
  log,
};

export const rackCard = new RackCard({
  ...processingPageDeps,
  tray: {
    lookup: (id) => trayStore.lookup(id),
    list: () => trayStore.list(),
    prepend: (sample) => trayStore.prepend(sample),
    update: (id, patch) => trayStore.update(id, patch),
    remove: (id) => trayStore.remove(id),
    subscribe: (listener) => trayStore.subscribe(listener),
    ensureCached: (id) => trayStore.ensureCached(id),
    cachePath: (path, holder) => trayStore.cachePath(path, holder),
    nextTrayId: () => trayStore.nextTrayId(),
    setPage: (page) => trayStore.setPage(page),
  },
  playback: {
    fullStop: (options) => trayPlayback.fullStop(options),
    playOriginal: (trayId) => trayPlayback.toggle(trayId, { force: true }),
    onFullStop: (listener) => trayPlayback.onFullStop(listener),
  },
  onBpmChange: (listener) => {
    let bpm = shell.state.bpm;
    return shell.store.subscribe(() => {
      if (shell.state.bpm === bpm) return;
      bpm = shell.state.bpm;
      listener();
    });
  },
  detectPitch: (sample) => void trayPitchReadout.detect(sample),
  durations: waveformDurations,
});

// The spectral stage's grid settings, saved with the rack in workspaces.
export const pageRackView: RackViewSettings = { showSpectralGrid: false, spectralGridDivision: '1/4' };
export const pageRackProvider = createRackProvider(rackCard, pageRackView);

let presetsLoaded: Promise<void> | null = null;
// Once per page: the presets file, or the old page-storage list moved into it.
export function loadRackPresetsOnce(): Promise<void> {
  presetsLoaded ??= loadPresets({
    load: () => desktopChannel('load_processing_rack_presets'),
    save: (presetsJson) => desktopChannel('save_processing_rack_presets', { presetsJson }),
    storage: typeof localStorage === 'undefined' ? null : localStorage,
    log,
  }).then(({ presets, extras, message }) => {
    rackCard.presetExtras = extras;
    rackCard.setPresets(presets);
    if (message) shell.setStatus(message);
  });
  return presetsLoaded;
}
