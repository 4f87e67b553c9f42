// The DRAVEL BRUTE panel's flows: two bass sources (rendered or loaded),
// their morph, the mutant remodel of any of the three, playback and the
// hand-over to the tray. Every engine sample is held in the page-wide
// registry under the panel part that uses it; a tray entry takes its own
// hold, so replacing a side never pulls audio from under the tray.
import type { CommandChannel } from '../../native/commandChannel';
import { errorText } from '../../native/invoke';
import { WAV_FILTER, type OpenDialogOptions } from '../../native/dialogs';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { RequestCounter } from '../../polling/requestCounter';
import { Store } from '../../state/store';
import type { WaveformData, WaveformInput } from '../../displays/waveform/waveformSource';
import { baseName, type FiveDigitIds } from '../../model/trayNames';
import type { TraySample } from '../../model/traySample';
import { resolveRemoteAudio, type RemoteAudio } from './remoteUrl';
import {
  DRAVEL_ARTIST, MORPH_BLEND, MORPH_NAME, dnaFromPeaks, dravelTrayName, mutantName, withWav, type DravelKind,
} from './dravelNames';

export type Side = 'A' | 'B';
export type MutantSource = Side | 'MORPH';
export type Playable = Side | 'MORPH' | 'MUTANT';
export type MutantControl = 'tone' | 'length' | 'character' | 'movement';

// What every part of the panel knows of its audio.
export interface DravelAudio {
  loaded: boolean;
  busy: boolean;
  name: string;
  remote: RemoteAudio | null;
  cacheId: number | null;
  path: string | null;
}

export interface DravelSource extends DravelAudio {
  localPath: string | null;
  dna: number[];
}

export interface Specimen {
  peaks: number[];
  spectrogram: number[][] | null;
}

export interface DravelMorph extends DravelAudio {
  specimen: Specimen | null;
}

export interface DravelMutant {
  source: MutantSource;
  tone: number;
  length: number;
  character: number;
  movement: number;
  busy: boolean;
  name: string;
  remote: RemoteAudio | null;
  cacheId: number | null;
  path: string | null;
}

export interface DravelState {
  A: DravelSource;
  B: DravelSource;
  morph: DravelMorph;
  mutant: DravelMutant;
  playing: Playable | null;
  warmupNotice: boolean;
}

export const WARMUP_KEY = 'tessarine-dravel-brute-gpu-warmup-notice-v1';
export const MORPH_PATH = '/api/dravel-brute/morph';
const SPECIMEN_POINTS = 220;
const DNA_POINTS = 64;

const emptySource = (): DravelSource => ({
  loaded: false, busy: false, name: '', remote: null, cacheId: null, path: null, localPath: null, dna: [],
});
const emptyMorph = (): DravelMorph => ({
  loaded: false, busy: false, name: '', remote: null, cacheId: null, path: null, specimen: null,
});

export function initialDravelState(): DravelState {
  return {
    A: emptySource(),
    B: emptySource(),
    morph: emptyMorph(),
    mutant: {
      source: 'MORPH', tone: 100, length: 100, character: 100, movement: 100,
      busy: false, name: '', remote: null, cacheId: null, path: null,
    },
    playing: null,
    warmupNotice: false,
  };
}

export const holderOf = (part: 'A' | 'B' | 'morph' | 'mutant') => `dravel-brute:${part.toLowerCase()}`;
const HANDOVER_HOLDER = 'dravel-brute:handover';

export interface DravelDeps {
  channel: CommandChannel;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  apiBase: () => Promise<string>;
  openDialog: (options: OpenDialogOptions) => Promise<string | null>;
  readWaveform: (input: WaveformInput) => Promise<WaveformData>;
  postJson: (url: string, body: unknown) => Promise<unknown>;
  addToTray: (sample: TraySample) => void;
  nextTrayId: () => number;
  fiveDigitIds: FiveDigitIds;
  afterPaidCall: (answer?: unknown) => Promise<void>;
  announceExternalPlayback: () => void;
  session: Pick<Storage, 'getItem' | 'setItem'>;
  setStatus: (status: string) => void;
  log: (message: string, detail: string) => void;
  now: () => number;
  setTimer: (callback: () => void, ms: number) => () => void;
}

interface CachedRemote { nativePath: string; nativeCacheId: number }

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export class DravelBrute {
  readonly store = new Store<DravelState>(initialDravelState());
  private readonly sideRequests = { A: new RequestCounter(), B: new RequestCounter() };
  private readonly morphRequest = new RequestCounter();
  private readonly mutantRequest = new RequestCounter();
  private readonly playRequest = new RequestCounter();
  private cancelPlayEnd: (() => void) | null = null;

  constructor(private readonly deps: DravelDeps) {}

  get state(): DravelState {
    return this.store.get();
  }

  // 1 CARVEX: a fresh render on one side.
  async carvex(side: Side): Promise<boolean> {
    const request = this.sideRequests[side].begin();
    this.stopItem(side);
    this.patchSource(side, { loaded: false, busy: true });
    await this.clearMorph();
    try {
      const answer = await this.deps.channel<Record<string, unknown>>('render_dravel_brute');
      void this.deps.afterPaidCall(answer);
      const remote = resolveRemoteAudio(await this.deps.apiBase(), answer?.url);
      if (!remote) throw 'The Dravel Brute render answered an address outside the maker API host';
      const name = withWav(text(answer?.name) || `DRAVEL_${side}.wav`);
      const cached = await this.cacheRemote(remote, name, holderOf(side));
      if (!this.sideRequests[side].isLatest(request)) {
        if (cached) void this.deps.sampleIds.release(cached.nativeCacheId, holderOf(side));
        return false;
      }
      const dna = Array.isArray(answer?.dna) ? answer.dna.map((v) => (typeof v === 'number' ? v : 0)) : [];
      this.replaceSource(side, {
        loaded: true, busy: false, name, remote, cacheId: cached?.nativeCacheId ?? null,
        path: cached?.nativePath ?? null, localPath: null, dna,
      });
      return true;
    } catch (error) {
      if (this.sideRequests[side].isLatest(request)) this.patchSource(side, { busy: false });
      this.deps.log(`DRAVEL BRUTE CARVEX ${side} failed:`, errorText(error));
      void this.deps.afterPaidCall();
      return false;
    }
  }

  // LOAD: a WAV file of the producer's own as one side.
  async load(side: Side): Promise<boolean> {
    const { channel, sampleIds } = this.deps;
    let file: string | null;
    try {
      file = await this.deps.openDialog({ title: `LOAD DRAVEL SOURCE ${side}`, filters: [WAV_FILTER] });
    } catch (error) {
      this.deps.log(`DRAVEL BRUTE LOAD ${side} failed:`, errorText(error));
      return false;
    }
    if (!file) return false;
    const request = this.sideRequests[side].begin();
    this.patchSource(side, { busy: true });
    let engineId: number | null = null;
    try {
      await channel('init_audio_engine');
      const cached = await channel<number>('cache_audio_file', { inputPath: file });
      if (!isEngineId(cached)) throw 'The native audio engine could not decode this sample';
      engineId = cached;
      sampleIds.hold(engineId, holderOf(side));
      const path = await channel<string>('export_cached_audio', { sampleId: engineId });
      if (typeof path !== 'string' || path === '') throw 'The cached sample could not be written to a file';
      const name = baseName(file) || `DRAVEL_${side}.wav`;
      let remote: RemoteAudio | null = null;
      try {
        const published = await channel<Record<string, unknown>>('publish_dravel_source', { inputPath: file, preferredName: name });
        remote = resolveRemoteAudio(await this.deps.apiBase(), published?.url);
        if (!remote) this.deps.log(`DRAVEL BRUTE source ${side} publish answered no usable address:`, text(published?.url));
      } catch (error) {
        this.deps.log(`DRAVEL BRUTE source ${side} publish failed:`, errorText(error));
      }
      const wave = await this.deps.readWaveform({ nativePath: file, points: DNA_POINTS, previewOnly: false });
      if (!this.sideRequests[side].isLatest(request)) {
        void sampleIds.release(engineId, holderOf(side));
        return false;
      }
      await this.clearMorph();
      this.stopItem(side);
      this.replaceSource(side, {
        loaded: true, busy: false, name, remote, cacheId: engineId, path, localPath: file, dna: dnaFromPeaks(wave.peaks),
      });
      return true;
    } catch (error) {
      if (engineId !== null) void sampleIds.release(engineId, holderOf(side));
      if (this.sideRequests[side].isLatest(request)) this.patchSource(side, { busy: false });
      this.deps.log(`DRAVEL BRUTE LOAD ${side} failed:`, errorText(error));
      return false;
    }
  }

  canMorph(): boolean {
    const { A, B, morph } = this.state;
    return A.loaded && B.loaded && !morph.busy && ((isEngineId(A.cacheId) && isEngineId(B.cacheId)) || (A.remote !== null && B.remote !== null));
  }

  // 2 CREATE DNA MORPH: in the engine when both sides have engine samples,
  // else by the maker's morph service.
  async createMorph(): Promise<boolean> {
    if (!this.canMorph()) return false;
    const { A, B } = this.state;
    const request = this.morphRequest.begin();
    this.stopItem('MORPH');
    await this.releaseMorphSample();
    this.store.set({ morph: { ...emptyMorph(), busy: true } });
    try {
      const morph = isEngineId(A.cacheId) && isEngineId(B.cacheId)
        ? await this.engineMorph(A.cacheId, B.cacheId)
        : await this.remoteMorph(A.remote!, B.remote!);
      if (!this.morphRequest.isLatest(request)) {
        if (morph.cacheId !== null) void this.deps.sampleIds.release(morph.cacheId, holderOf('morph'));
        return false;
      }
      this.store.set({ morph: { ...morph, loaded: true, busy: false } });
      return true;
    } catch (error) {
      if (this.morphRequest.isLatest(request)) this.store.set({ morph: emptyMorph() });
      this.deps.log('DRAVEL BRUTE morph failed:', errorText(error));
      return false;
    }
  }

  private async engineMorph(a: number, b: number): Promise<DravelMorph> {
    const { channel, sampleIds } = this.deps;
    const id = await channel<number>('create_dravel_cqt_morph', { sampleAId: a, sampleBId: b, blendPercent: MORPH_BLEND });
    if (!isEngineId(id)) throw 'The engine morph answered no sample';
    sampleIds.hold(id, holderOf('morph'));
    try {
      let remote: RemoteAudio | null = null;
      try {
        const published = await channel<Record<string, unknown>>('publish_cached_dravel_source', { sampleId: id, preferredName: MORPH_NAME });
        remote = resolveRemoteAudio(await this.deps.apiBase(), published?.url);
      } catch (error) {
        this.deps.log('DRAVEL BRUTE morph publish failed:', errorText(error));
      }
      const path = await channel<string>('export_cached_audio', { sampleId: id });
      const wave = await this.deps.readWaveform({ nativePath: path, points: SPECIMEN_POINTS, previewOnly: false, includeSpectrogram: true });
      return { ...emptyMorph(), name: MORPH_NAME, remote, cacheId: id, path, specimen: { peaks: wave.peaks, spectrogram: wave.spectrogram } };
    } catch (error) {
      void sampleIds.release(id, holderOf('morph'));
      throw error;
    }
  }

  private async remoteMorph(a: RemoteAudio, b: RemoteAudio): Promise<DravelMorph> {
    const base = await this.deps.apiBase();
    const target = resolveRemoteAudio(base, MORPH_PATH);
    if (!target) throw 'The maker API host is not usable';
    const answer = (await this.deps.postJson(target.href, { sourceAUrl: a.path, sourceBUrl: b.path, blend: MORPH_BLEND })) as Record<string, unknown>;
    const remote = resolveRemoteAudio(base, answer?.url);
    if (!remote) throw 'The morph answered an address outside the maker API host';
    const wave = await this.deps.readWaveform({ url: remote.href, points: SPECIMEN_POINTS, previewOnly: false });
    return { ...emptyMorph(), name: withWav(text(answer?.name) || MORPH_NAME), remote, specimen: { peaks: wave.peaks, spectrogram: null } };
  }

  sourceRemote(source: MutantSource): RemoteAudio | null {
    const item = source === 'MORPH' ? this.state.morph : this.state[source];
    return item.loaded ? item.remote : null;
  }

  chooseMutantSource(source: MutantSource): void {
    this.store.set((s) => ({ mutant: { ...s.mutant, source } }));
  }

  setMutantControl(control: MutantControl, value: number): void {
    const clamped = Math.round(Math.min(100, Math.max(0, Number.isFinite(value) ? value : 100)));
    this.store.set((s) => ({ mutant: { ...s.mutant, [control]: clamped } }));
  }

  closeWarmupNotice(): void {
    this.store.set({ warmupNotice: false });
  }

  // 3 MUTATE: the maker's remodel of the chosen source, straight to the tray.
  async mutate(): Promise<boolean> {
    const { mutant } = this.state;
    const source = this.sourceRemote(mutant.source);
    if (!source || mutant.busy) return false;
    if (this.deps.session.getItem(WARMUP_KEY) !== 'seen') {
      this.deps.session.setItem(WARMUP_KEY, 'seen');
      this.store.set({ warmupNotice: true });
    }
    const request = this.mutantRequest.begin();
    this.store.set((s) => ({ mutant: { ...s.mutant, busy: true } }));
    try {
      const answer = await this.deps.channel<Record<string, unknown>>('remodel_dravel_brute', {
        sourceUrl: source.path, tone: mutant.tone, length: mutant.length, character: mutant.character, complexity: mutant.movement,
      });
      void this.deps.afterPaidCall(answer);
      const remote = resolveRemoteAudio(await this.deps.apiBase(), answer?.url);
      if (!remote) throw 'The remodel answered an address outside the maker API host';
      const name = withWav(mutantName(text(answer?.name) || 'DRAVEL_MUTANT.wav'));
      const cached = await this.cacheRemote(remote, name, holderOf('mutant'));
      if (!this.mutantRequest.isLatest(request)) {
        if (cached) void this.deps.sampleIds.release(cached.nativeCacheId, holderOf('mutant'));
        return false;
      }
      this.stopItem('MUTANT');
      const previous = this.state.mutant.cacheId;
      this.store.set((s) => ({
        mutant: { ...s.mutant, busy: false, name, remote, cacheId: cached?.nativeCacheId ?? null, path: cached?.nativePath ?? null },
      }));
      if (isEngineId(previous)) void this.deps.sampleIds.release(previous, holderOf('mutant'));
      await this.toTray('MUTANT');
      return true;
    } catch (error) {
      if (this.mutantRequest.isLatest(request)) this.store.set((s) => ({ mutant: { ...s.mutant, busy: false } }));
      this.deps.log('DRAVEL BRUTE mutate failed:', errorText(error));
      void this.deps.afterPaidCall();
      return false;
    }
  }

  // TRAY: the item's file and engine sample become a tray entry. The tray
  // takes its own hold on the engine sample, so either side can let go.
  async toTray(item: Playable): Promise<TraySample | null> {
    const kind: DravelKind = item === 'MUTANT' ? 'remodel' : item === 'MORPH' ? 'morph' : item === 'A' ? 'a' : 'b';
    const current = this.itemOf(item);
    let path = current.path;
    let cacheId = isEngineId(current.cacheId) ? current.cacheId : null;
    let temporary: number | null = null;
    try {
      if (!path && cacheId !== null) {
        path = await this.deps.channel<string>('export_cached_audio', { sampleId: cacheId });
      }
      if ((!path || cacheId === null) && current.remote) {
        const cached = await this.cacheRemote(current.remote, withWav(current.name || 'DRAVEL.wav'), HANDOVER_HOLDER);
        if (cached) {
          path = cached.nativePath;
          cacheId = cached.nativeCacheId;
          temporary = cached.nativeCacheId;
        }
      }
      if (!path) {
        this.deps.log('DRAVEL BRUTE tray hand-over abandoned:', `${item} has no file`);
        return null;
      }
      const sample: TraySample = {
        id: this.deps.nextTrayId(),
        name: dravelTrayName(kind, this.deps.fiveDigitIds),
        url: path,
        native_path: path,
        native_cache_id: cacheId,
        artistA: DRAVEL_ARTIST,
        ...(kind === 'morph' ? { artistB: DRAVEL_ARTIST, morphEnabled: true } : {}),
        generationId: `dravel-brute-${kind}-${this.deps.now()}`,
      };
      this.deps.addToTray(sample);
      this.deps.setStatus('DRAVEL BRUTE READY');
      return sample;
    } catch (error) {
      this.deps.log('DRAVEL BRUTE tray hand-over failed:', errorText(error));
      return null;
    } finally {
      if (temporary !== null) void this.deps.sampleIds.release(temporary, HANDOVER_HOLDER);
    }
  }

  // Play or, for the item playing, stop.
  async togglePlay(item: Playable): Promise<void> {
    const wasPlaying = this.state.playing === item;
    this.deps.announceExternalPlayback();
    this.stopPlayback();
    await this.deps.channel('engine_stop').catch(() => {});
    if (wasPlaying) return;
    const current = this.itemOf(item);
    const request = this.playRequest.begin();
    try {
      if (!isEngineId(current.cacheId) && !current.remote) return;
      this.store.set({ playing: item });
      const sample = isEngineId(current.cacheId) ? { id: current.cacheId, path: current.path } : await this.fetchToPlay(item, request);
      if (!sample || !this.playRequest.isLatest(request)) return;
      await this.deps.channel('play_cached_audio', { sampleId: sample.id, pitchSemitones: 0, volume: 100 });
      if (!this.playRequest.isLatest(request)) return;
      await this.endAfterDuration(item, sample.path, request);
    } catch (error) {
      if (this.playRequest.isLatest(request)) this.stopPlayback();
      this.deps.log(`DRAVEL BRUTE play ${item} failed:`, errorText(error));
    }
  }

  // A remote-only item is fetched by the desktop and played by the engine
  // like the others: a page audio element from the maker host would be
  // silent in the page's audio graph unless that host sent CORS headers.
  // The item keeps the fetched sample.
  private async fetchToPlay(item: Playable, request: number): Promise<{ id: number; path: string } | null> {
    const current = this.itemOf(item);
    const part = item === 'MORPH' ? 'morph' : item === 'MUTANT' ? 'mutant' : item;
    const cached = current.remote && await this.cacheRemote(current.remote, withWav(current.name || 'DRAVEL.wav'), holderOf(part));
    if (!cached) {
      if (this.playRequest.isLatest(request)) this.stopPlayback();
      return null;
    }
    const now = this.itemOf(item);
    if (now.remote !== current.remote || isEngineId(now.cacheId)) {
      void this.deps.sampleIds.release(cached.nativeCacheId, holderOf(part));
      return null;
    }
    const patch = { cacheId: cached.nativeCacheId, path: cached.nativePath };
    this.store.set((s) => (item === 'MORPH' ? { morph: { ...s.morph, ...patch } }
      : item === 'MUTANT' ? { mutant: { ...s.mutant, ...patch } } : { [item]: { ...s[item], ...patch } }) as Partial<DravelState>);
    return { id: cached.nativeCacheId, path: cached.nativePath };
  }

  private async endAfterDuration(item: Playable, path: string | null, request: number): Promise<void> {
    if (!path) return;
    let ms = 0;
    try {
      ms = (await this.deps.readWaveform({ nativePath: path, points: 36, previewOnly: false })).durationMs;
    } catch {
      return;
    }
    if (!this.playRequest.isLatest(request) || this.state.playing !== item || !(ms > 0)) return;
    this.cancelPlayEnd = this.deps.setTimer(() => {
      if (this.playRequest.isLatest(request) && this.state.playing === item) this.store.set({ playing: null });
    }, ms);
  }

  // The item's audio changes: its playback stops, in the engine too.
  private stopItem(item: Playable): void {
    if (this.state.playing !== item) return;
    this.stopPlayback();
    void this.deps.channel('engine_stop').catch(() => {});
  }

  // Forgets what played; the engine is left to the caller (another part's
  // playback may be starting).
  stopPlayback(): void {
    this.playRequest.invalidate();
    this.cancelPlayEnd?.();
    this.cancelPlayEnd = null;
    if (this.state.playing !== null) this.store.set({ playing: null });
  }

  // Every hold of the panel goes (the panel unmounts).
  async dispose(): Promise<void> {
    this.stopPlayback();
    for (const part of ['A', 'B', 'morph', 'mutant'] as const) {
      const id = part === 'morph' ? this.state.morph.cacheId : part === 'mutant' ? this.state.mutant.cacheId : this.state[part].cacheId;
      if (isEngineId(id)) await this.deps.sampleIds.release(id, holderOf(part));
    }
    this.store.set(initialDravelState());
  }

  private itemOf(item: Playable): { name: string; path: string | null; cacheId: number | null; remote: RemoteAudio | null } {
    if (item === 'MUTANT') return this.state.mutant;
    if (item === 'MORPH') return this.state.morph;
    return this.state[item];
  }

  private async cacheRemote(remote: RemoteAudio, preferredName: string, holder: string): Promise<CachedRemote | null> {
    try {
      const answer = await this.deps.channel<CachedRemote>('cache_dravel_remote_audio', { sourceUrl: remote.path, preferredName });
      if (!isEngineId(answer?.nativeCacheId) || typeof answer.nativePath !== 'string') throw 'The desktop answered no cached audio';
      this.deps.sampleIds.hold(answer.nativeCacheId, holder);
      return answer;
    } catch (error) {
      this.deps.log('DRAVEL BRUTE remote audio could not be cached:', errorText(error));
      return null;
    }
  }

  private async clearMorph(): Promise<void> {
    this.morphRequest.invalidate();
    this.stopItem('MORPH');
    await this.releaseMorphSample();
    this.store.set({ morph: emptyMorph() });
  }

  private async releaseMorphSample(): Promise<void> {
    const id = this.state.morph.cacheId;
    if (isEngineId(id)) await this.deps.sampleIds.release(id, holderOf('morph'));
  }

  // The side's new audio replaces the old; the old hold goes afterwards.
  // The new id was held before this, so the same id loaded again survives.
  private replaceSource(side: Side, next: DravelSource): void {
    const previous = this.state[side].cacheId;
    this.store.set({ [side]: next } as Partial<DravelState>);
    if (isEngineId(previous)) void this.deps.sampleIds.release(previous, holderOf(side));
  }

  private patchSource(side: Side, patch: Partial<DravelSource>): void {
    this.store.set((s) => ({ [side]: { ...s[side], ...patch } }) as Partial<DravelState>);
  }
}
