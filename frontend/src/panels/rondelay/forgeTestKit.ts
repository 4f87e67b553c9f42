// A forge on the scripted fake channel, with the real sample-id registry.
import { SampleIdRegistry } from '../../native/sampleIds';
import { fakeChannel } from '../../testing/fakeChannel';
import type { TraySample } from '../../model/traySample';
import type { RackCardTarget } from '../../requests/rackCardHost';
import type { ForgeRender } from './carvexExport';
import { Forge, type ForgeDeps } from './forge';

export function wavInfo(path: string, region = 'transient', duration_ms = 500) {
  return {
    success: true, artist: 'MY SAMPLES', category: 'Drums', region, name: path.split('/').pop() ?? path, url: path,
    sample_rate: 48000, frames: (duration_ms / 1000) * 48000, duration_ms, waveform: [0.1, 0.5], source_file: path,
  };
}

export function forgeKit(script: Record<string, unknown> = {}, deps: Partial<ForgeDeps> = {}) {
  let nextId = 100;
  const byPath = new Map<string, number>();
  // The engine answers the same id for the same file cached again.
  const cachePath = (args: Record<string, unknown>) => {
    const path = String(args.inputPath);
    if (!byPath.has(path)) byPath.set(path, ++nextId);
    return byPath.get(path);
  };
  const fake = fakeChannel({
    scan_my_samples_root: [{ name: 'Drums', relative_path: 'Drums', files: ['/s/Drums/a.wav', '/s/Drums/b.wav', '/s/Drums/c.wav'] }],
    inspect_my_sample: (a: Record<string, unknown>) => wavInfo(String(a.inputPath), String(a.region)),
    cache_audio_file: cachePath,
    cache_audio_file_trimmed: () => ++nextId,
    detect_kilnworth_pitch: 440,
    ...script,
  });
  const registry = new SampleIdRegistry((sampleId) => fake.channel('unload_cached_audio', { sampleId }));
  const storage = new Map<string, string>([['tessarine_my_samples_root', '/s']]);
  const logs: unknown[][] = [];
  const statuses: string[] = [];
  let tray: TraySample[] = [];
  const renders: ForgeRender[] = [];
  const rackTargets: RackCardTarget[] = [];
  let carvexDone = 0;
  const forge = new Forge({
    channel: fake.channel,
    sampleIds: registry,
    bpm: () => 120,
    tray: () => tray,
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) },
    chooseFolder: async () => null,
    apiBase: async () => null,
    fetch: async () => { throw new Error('no network in tests'); },
    status: (m) => statuses.push(m),
    announcePlayback: () => {},
    regionDrag: () => {},
    log: (...a) => logs.push(a),
    random: () => 0.5,
    carvexEffects: () => ({ ombraEx: 0, vrennAmount: 0, vrennMode: 'C', carvexFxOrder: 'vrenn-ombra' }),
    addToTray: (render) => renders.push(render),
    carvexDone: () => { carvexDone += 1; },
    openRackCard: (target) => rackTargets.push(target),
    now: () => 1700000000000,
    ...deps,
  });
  return {
    fake, forge, registry, storage, logs, statuses, renders, rackTargets, carvexDoneCount: () => carvexDone,
    setTray: (next: TraySample[]) => { tray = next; },
    unloaded: () => fake.argsOf('unload_cached_audio').map((a) => a.sampleId),
  };
}
