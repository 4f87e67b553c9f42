// The page's DRAVEL BRUTE panel, resampling suite and ENVISIA dialog, wired
// to the real command channel, the tray, the registry and the shell.
import { readWaveform } from '../../displays/waveform/waveformSource';
import { desktopChannel } from '../../native/commandChannel';
import { openFileDialog } from '../../native/dialogs';
import { makerApiBase } from '../../native/makerHost';
import { sampleIds } from '../../native/sampleIds';
import { announceExternalPlayback } from '../../state/pageEvents';
import { afterPaidCall } from '../../state/tokenReadout';
import { shell } from '../../state/shellState';
import { onQuorvaneSuiteClose } from '../../requests/quorvaneHost';
import { openRackCard } from '../../requests/rackCardHost';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { fiveDigitIds } from '../../model/trayNames';
import { DravelBrute } from './dravelBrute';
import { Envisia } from './envisia';
import { QuorvaneSuite } from './quorvaneSuite';

const log = (message: string, detail: string) => console.error(message, detail);

let apiBase: Promise<string> | null = null;
// Asked once; a failed ask is asked again next time.
function pageApiBase(): Promise<string> {
  apiBase ??= makerApiBase(desktopChannel).catch((error: unknown) => {
    apiBase = null;
    throw error;
  });
  return apiBase;
}

async function postJson(url: string, body: unknown): Promise<unknown> {
  const response = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!response.ok) throw `The maker answered ${response.status}`;
  return response.json();
}

const paid = (answer?: unknown) => afterPaidCall(desktopChannel, shell, answer);
const addToTray = (sample: Parameters<typeof trayStore.prepend>[0]) => trayStore.prepend(sample);
const release = (engineId: number, holder: string) => void sampleIds.release(engineId, holder);

export const dravelBrute = new DravelBrute({
  channel: desktopChannel,
  sampleIds,
  apiBase: pageApiBase,
  openDialog: (options) => openFileDialog(options),
  readWaveform: (input) => readWaveform(input),
  postJson,
  addToTray,
  nextTrayId: () => trayStore.nextTrayId(),
  fiveDigitIds,
  afterPaidCall: paid,
  announceExternalPlayback: () => announceExternalPlayback(),
  session: window.sessionStorage,
  setStatus: shell.setStatus,
  log,
  now: () => Date.now(),
  setTimer: (callback, ms) => {
    const handle = window.setTimeout(callback, ms);
    return () => window.clearTimeout(handle);
  },
});

export const quorvaneSuite = new QuorvaneSuite({
  channel: desktopChannel,
  lookup: (id) => trayStore.lookup(id),
  cachePath: (path, holder) => trayStore.cachePath(path, holder),
  release,
  addToTray,
  trayIdNow: () => Date.now(),
  random: Math.random,
  afterPaidCall: paid,
  playInTray: (id, options) => void trayPlayback.toggle(id, options),
  openRackCard: (trayId) => openRackCard({ kind: 'tray', trayId }),
  setStatus: shell.setStatus,
});
onQuorvaneSuiteClose(() => quorvaneSuite.close());

export const envisia = new Envisia({
  channel: desktopChannel,
  cachePath: (path, holder) => trayStore.cachePath(path, holder),
  release,
  addToTray,
  nextTrayId: () => trayStore.nextTrayId(),
  afterPaidCall: paid,
  setStatus: shell.setStatus,
  log,
});
