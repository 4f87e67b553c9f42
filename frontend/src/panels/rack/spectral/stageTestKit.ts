// A spectral stage on the scripted fake channel with a real rack card and
// tray, and binary answers served once each as the native side serves them.
import { SampleIdRegistry } from '../../../native/sampleIds';
import type { BytesCall } from '../../../native/binaryAnswers';
import { fakeChannel } from '../../../testing/fakeChannel';
import { manualFrames } from '../../../testing/trayFixture';
import { RackCard } from '../rackCard';
import { TrayStore } from '../../../model/trayStore';
import { SpectralStage, type SpectralStageDeps } from './spectralStage';

export interface StageKitOptions extends Pick<SpectralStageDeps, 'pictureDrawn'> {
  // Where the card and the stage write the status line (kept in `statuses` too).
  setStatus?: (status: string) => void;
  // How many of its newest steps the engine keeps to undo (its byte budget's effect).
  engineKeepsSteps?: number;
  // Every session picture is answered once this resolves.
  pictureGate?: () => Promise<void>;
  // A full stop writes the line as the tray's does ("STOPPED" before other
  // playback, unless asked to keep it).
  stopsSay?: boolean;
}

export function stageKit(script: Parameters<typeof fakeChannel>[0] = {}, { setStatus, engineKeepsSteps = 48, pictureGate, stopsSay = false, ...options }: StageKitOptions = {}) {
  let nextSession = 0;
  let nextEngineId = 600;
  let nextFade = 0;
  // Binary answers, each read once as the native side serves them, over
  // the start of the caller's buffer when it is large enough.
  const images = new Map<string, ArrayBuffer>();
  const destinations: Array<ArrayBuffer | undefined> = [];
  const callWithBytes: BytesCall = async <T,>(name: string, args: Record<string, unknown>, key: string, destination?: ArrayBuffer) => {
    const answer = await fake.channel<Record<string, unknown>>(name, args);
    const buffer = images.get(String(answer[key]));
    if (!buffer) throw 'This answer is no longer available';
    images.delete(String(answer[key]));
    destinations.push(destination);
    const fits = destination !== undefined && destination.byteLength >= buffer.byteLength;
    const bytes = fits ? new Uint8Array(destination, 0, buffer.byteLength) : new Uint8Array(buffer.byteLength);
    bytes.set(new Uint8Array(buffer));
    return { answer: answer as T, bytes };
  };
  const fake = fakeChannel({
    begin_processing_edit_session: () => ({ sessionId: 70 + ++nextFade, outputCacheId: 800 + nextFade }),
    begin_cqt_spectral_session: () => ({ sessionId: ++nextSession, outputCacheId: 900 + nextSession, durationSeconds: 2 }),
    read_cqt_spectral_session: async (a: Record<string, unknown>) => {
      await pictureGate?.();
      const valuesReference = `image-${images.size + 1}`;
      images.set(valuesReference, new Float32Array(Number(a.timeBins) * Number(a.frequencyBins)).fill(0.5).buffer);
      return { valuesReference, timeBins: a.timeBins, frequencyBins: a.frequencyBins, durationSeconds: 0 };
    },
    apply_cqt_spectral_session_stroke: (a: Record<string, unknown>) => 900 + Number(a.sessionId),
    undo_cqt_spectral_session: (a: Record<string, unknown>) => 900 + Number(a.sessionId),
    redo_cqt_spectral_session: (a: Record<string, unknown>) => 900 + Number(a.sessionId),
    // The engine's stacks, from the session's strokes, undos and redos so far, as deep as it keeps them.
    read_cqt_spectral_session_history: (a: Record<string, unknown>) => {
      const h = { undo: 0, redo: 0 };
      for (const c of fake.calls) {
        if (Number(c.args?.sessionId) !== Number(a.sessionId)) continue;
        if (c.name === 'apply_cqt_spectral_session_stroke') Object.assign(h, { undo: Math.min(h.undo + 1, engineKeepsSteps), redo: 0 });
        else if (c.name === 'undo_cqt_spectral_session' && h.undo > 0) Object.assign(h, { undo: h.undo - 1, redo: h.redo + 1 });
        else if (c.name === 'redo_cqt_spectral_session' && h.redo > 0) Object.assign(h, { undo: h.undo + 1, redo: h.redo - 1 });
      }
      return { undoSteps: h.undo, redoSteps: h.redo };
    },
    cache_audio_file: () => ++nextEngineId,
    render_processing_rack: (a: Record<string, unknown>) => ({ name: String(a.outputName), nativePath: `/tmp/tessarine_processing_${String(a.outputName)}` }),
    ...script,
  });
  const unloaded: number[] = [];
  const sampleIds = new SampleIdRegistry(async (id) => { unloaded.push(id); });
  const tray = new TrayStore({ channel: fake.channel, sampleIds, log: () => {}, now: () => 1_000 });
  const fullStops = new Set<() => void>();
  const statuses: string[] = [];
  const frames = manualFrames();
  const clock = { now: 0 };
  const playback = {
    fullStop: async (stop: { beforeOtherPlayback?: boolean; keepStatus?: boolean } = {}) => {
      for (const l of [...fullStops]) l();
      if (stopsSay && !stop.keepStatus) statuses.push(stop.beforeOtherPlayback ? 'STOPPED' : 'READY');
    },
    onFullStop: (l: () => void) => { fullStops.add(l); return () => fullStops.delete(l); },
  };
  const common = {
    channel: fake.channel, sampleIds, setStatus: (s: string) => { statuses.push(s); setStatus?.(s); }, status: () => statuses.at(-1) ?? 'READY',
    bpm: () => 120, previewVolumePercent: () => 80,
    readWaveform: async () => ({ peaks: [0.1], durationMs: 2_000 }), versionedName: (n: string) => n.replace(/\.wav$/, '_v1.wav'),
    announceExternalPlayback: () => {}, onExternalPlayback: () => () => {}, announceAutomation: () => {},
    frames: frames.frames, clock: () => clock.now, now: () => 5_000, log: () => {},
  };
  const card = new RackCard({
    ...common,
    tray: {
      lookup: (id) => tray.lookup(id), list: () => tray.list(), prepend: (s) => tray.prepend(s), update: (id, p) => tray.update(id, p),
      remove: (id) => tray.remove(id), subscribe: (l) => tray.subscribe(l), ensureCached: (id) => tray.ensureCached(id),
      cachePath: (path, holder) => tray.cachePath(path, holder), nextTrayId: () => tray.nextTrayId(), setPage: (p) => tray.setPage(p),
    },
    playback: { ...playback, playOriginal: async () => {} },
    onBpmChange: () => () => {}, detectPitch: () => {}, durations: new Map(),
  });
  const encoded: string[] = [];
  const stage = new SpectralStage({
    ...common, card, tray, playback, view: { showSpectralGrid: false, spectralGridDivision: '1/4' },
    encodeImage: (map, v, w, h) => {
      encoded.push(v.length === w * h && v[0] === 0.5 ? `${w}x${h}` : 'wrong values'); void map;
      return `data:image/png;${w}x${h}:${encoded.length}`;
    },
    callWithBytes,
    ...options,
  });
  card.spectral = stage;
  tray.prepend({ id: 10, name: 'Kick.wav', native_path: '/tmp/kick.wav', native_cache_id: 42, artistA: 'A' });
  tray.prepend({ id: 11, name: 'Snare.wav', native_path: '/tmp/snare.wav', native_cache_id: 43 });
  return { fake, card, stage, tray, sampleIds, unloaded, statuses, encoded, frames, clock, destinations };
}

// Holds one command of the scripted channel until it is answered or refused.
export function holdCommand(fake: ReturnType<typeof fakeChannel>, name: string) {
  let settle: (outcome: { value?: unknown; error?: unknown }) => void = () => {};
  const gate = new Promise<{ value?: unknown; error?: unknown }>((resolve) => { settle = resolve; });
  fake.answer(name, async () => {
    const outcome = await gate;
    if ('error' in outcome) throw outcome.error;
    return outcome.value;
  });
  return { release: (value: unknown) => settle({ value }), fail: (error: unknown) => settle({ error }) };
}
