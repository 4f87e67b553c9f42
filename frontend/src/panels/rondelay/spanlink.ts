// SPANLINK mode: the transient and the tail are embedded as anchors, the
// service answers DRIFTLE candidates that could sit between them, and the
// producer steps through them as the body while the neighbours are prepared.
import type { CommandChannel } from '../../native/commandChannel';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { Store } from '../../state/store';
import type { RondelayPanelState, LoadedRegion } from './forgeState';
import { readRegionAnswer, readServerCache } from './sourceRecords';
import {
  candidateKey, isEmbeddingId, neighbours, prefetchWindow, readCandidates, stepIndex, type NativeDriftleCandidate,
} from './spanlinkWindow';

export const SPANLINK_HOLDER = 'rondelay-spanlink';
export const LEAVE_MS = 135;
export const ENTER_MS = 210;
const SEARCH_LIMIT = 20;

type Anchor = 'transient' | 'tail';

export interface SpanlinkView {
  on: boolean;
  thinking: boolean;
  candidates: NativeDriftleCandidate[];
  index: number;
  animation: 'leave' | 'enter' | null;
  status: string;
}

export interface SpanlinkHost {
  channel: CommandChannel;
  sampleIds: SampleIdRegistry;
  state(): RondelayPanelState;
  sampleId(region: 'transient' | 'body' | 'tail'): number | null;
  switchBodyOn(): void;
  setBodyLoading(loading: boolean): void;
  // Stores the anchor id in the region's record when the record is still `record`.
  storeEmbedding(region: Anchor, record: LoadedRegion, id: number): boolean;
  stopBodyAudition(): Promise<void>;
  // The body plays the prepared candidate from now on.
  takeBody(sampleId: number, record: LoadedRegion, artist: string, category: string): Promise<void>;
  status(message: string): void;
  log(message: string, error?: unknown): void;
  sleep?(ms: number): Promise<void>;
}

interface Prepared { record: LoadedRegion; sampleId: number }

export class Spanlink {
  readonly store = new Store<SpanlinkView>({ on: false, thinking: false, candidates: [], index: 0, animation: null, status: 'READY' });
  private generation = 0;
  private searchedPair: string | null = null;
  private prepared = new Map<string, Prepared>();
  private inFlight = new Map<string, Promise<Prepared>>();
  private window = new Set<string>();
  private stepping = false;
  private stepToken = 0;

  constructor(private readonly host: SpanlinkHost) {}

  get view(): SpanlinkView {
    return this.store.get();
  }

  private sleep(ms: number): Promise<void> {
    return this.host.sleep ? this.host.sleep(ms) : new Promise((r) => setTimeout(r, ms));
  }

  private say(status: string): void {
    this.store.set({ status });
    this.host.status(status);
  }

  async toggle(): Promise<void> {
    if (this.view.on) await this.end();
    else await this.start();
  }

  async start(): Promise<void> {
    const s = this.host.state();
    if (s.snareMode || this.view.thinking || this.view.on) return;
    if (!s.regions.transient || !s.regions.tail) {
      this.say('LOAD SAMPLE 1 AND SAMPLE 3');
      return;
    }
    this.host.switchBodyOn();
    this.say('PREPARING SPANLINK...');
    this.store.set({ on: true });
    await this.refresh();
  }

  // Ends the mode: every preparation in flight is voided, the prepared
  // candidates let go (the regions keep their own samples).
  async end(status = 'READY'): Promise<void> {
    const wasOn = this.view.on;
    this.generation += 1;
    this.searchedPair = null;
    this.store.set({ on: false, thinking: false, candidates: [], index: 0, animation: null });
    await this.releasePrepared();
    if (wasOn) this.say(status);
  }

  // The transient or the tail changed (loaded, processed, swapped).
  async anchorsChanged(): Promise<void> {
    if (!this.view.on) return;
    this.searchedPair = null;
    await this.refresh();
  }

  private async refresh(): Promise<void> {
    if (!this.view.on) return;
    const s = this.host.state();
    const one = s.regions.transient;
    const three = s.regions.tail;
    if (!one || !three) {
      this.generation += 1;
      this.store.set({ candidates: [], index: 0, thinking: false });
      await this.releasePrepared();
      return;
    }
    if (isEmbeddingId(one.sample_id) && isEmbeddingId(three.sample_id)) {
      const pair = `${one.sample_id}:${three.sample_id}`;
      if (pair === this.searchedPair) return;
      await this.search(one.sample_id, three.sample_id, false, ++this.generation);
      return;
    }
    const generation = ++this.generation;
    let ids: [number, number];
    try {
      this.store.set({ thinking: true });
      const first = await this.embed('transient', generation);
      const third = await this.embed('tail', generation);
      ids = [first, third];
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.log('[DRIFTLE] SPANLINK embedding failed:', error);
      await this.end('SPANLINK EMBEDDING ERROR');
      return;
    }
    if (generation !== this.generation) return;
    await this.search(ids[0], ids[1], true, generation);
  }

  private async embed(region: Anchor, generation: number): Promise<number> {
    const record = this.host.state().regions[region];
    if (!record) throw `SPANLINK ${region} sample is not loaded`;
    const sampleId = this.host.sampleId(region);
    if (sampleId === null) throw `SPANLINK ${region} sample is not available in the native cache`;
    if (isEmbeddingId(record.sample_id)) return record.sample_id;
    this.say(`EMBEDDING ${region.toUpperCase()}...`);
    const path = await this.host.channel<unknown>('export_cached_audio', { sampleId });
    if (typeof path !== 'string' || path === '') throw `SPANLINK ${region} sample could not be exported`;
    const category = record.category || this.host.state().categories[region] || 'unknown';
    const answer = await this.host.channel<{ success?: unknown; sample_id?: unknown }>('embed_driftle_anchor', {
      inputPath: path, category, deleteAfter: true,
    });
    if (answer?.success !== true || !isEmbeddingId(answer.sample_id)) throw `SPANLINK returned an invalid ${region} embedding ID`;
    if (generation !== this.generation) throw 'SPANLINK embedding was superseded';
    if (!this.host.storeEmbedding(region, record, answer.sample_id)) {
      throw `SPANLINK ${region} changed while its embedding was being prepared`;
    }
    return answer.sample_id;
  }

  private async search(sample1Id: number, sample3Id: number, loadFirst: boolean, generation: number): Promise<void> {
    this.store.set({ thinking: true });
    this.say('SEARCHING SPANLINK...');
    try {
      const answer = await this.host.channel<unknown>('search_driftle_candidates', { sample1Id, sample3Id, limit: SEARCH_LIMIT });
      if (generation !== this.generation) return;
      const candidates = readCandidates(answer);
      if (candidates.length === 0) throw 'DRIFTLE returned no spanlink candidates';
      this.searchedPair = `${sample1Id}:${sample3Id}`;
      this.store.set({ candidates, index: 0 });
      await this.releasePrepared();
      await this.moveWindow(0);
      if (loadFirst) {
        try {
          await this.loadIntoBody(0, generation);
        } catch (error) {
          this.host.log('[DRIFTLE] first candidate failed:', error);
          throw 'DRIFTLE could not load its first spanlink candidate';
        }
      }
      if (generation !== this.generation) return;
      this.say('PRELOADING SPANLINK...');
      await this.prepareAround(0, 1, generation);
      if (generation !== this.generation) return;
      this.store.set({ thinking: false });
      this.say('SPANLINK READY');
      void this.prepareAround(0, 2, generation).catch((error) => this.host.log('[DRIFTLE] background prefetch failed:', error));
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.log('[DRIFTLE] SPANLINK search failed:', error);
      this.generation += 1;
      this.searchedPair = null;
      this.store.set({ candidates: [], index: 0, thinking: false });
      await this.releasePrepared();
      this.say('SPANLINK SEARCH ERROR');
    }
  }

  private prepareAround(index: number, distance: number, generation: number): Promise<void> {
    const { candidates } = this.view;
    return Promise.all(neighbours(index, candidates.length, distance)
      .map((i) => this.prepare(candidates[i], generation))).then(() => {});
  }

  // One preparation per key; asking again while it runs shares it.
  prepare(candidate: NativeDriftleCandidate, generation: number): Promise<Prepared> {
    const key = candidateKey(candidate);
    const done = this.prepared.get(key);
    if (done) return Promise.resolve(done);
    const running = this.inFlight.get(key);
    if (running) return running;
    const work = this.fetchCandidate(candidate, key, generation).finally(() => {
      if (this.inFlight.get(key) === work) this.inFlight.delete(key);
    });
    this.inFlight.set(key, work);
    return work;
  }

  private async fetchCandidate(c: NativeDriftleCandidate, key: string, generation: number): Promise<Prepared> {
    const answer = await this.host.channel<unknown>('load_driftle_candidate', {
      assetId: c.asset_id ?? '', sampleId: c.sample_id ?? 0, artist: c.artist || 'DRIFTLE',
      category: c.category ?? '', filename: c.filename ?? '',
    });
    await this.host.channel('init_audio_engine');
    const { audio_base64: audio, ...record } = readRegionAnswer(answer, 'DRIFTLE');
    let sampleId: number;
    if (audio) {
      const cached = readServerCache(await this.host.channel('cache_server_audio_base64', {
        audioBase64: audio, trimStartMs: 30, fadeInMs: 30,
      }));
      sampleId = cached.nativeCacheId;
      record.source_file = cached.cacheUri;
      record.cache_uri = cached.cacheUri;
    } else if (record.source_file) {
      const id = await this.host.channel<unknown>('cache_audio_file_trimmed', { inputPath: record.source_file, trimStartMs: 30, fadeInMs: 30 });
      if (!isEngineId(id)) throw 'DRIFTLE candidate audio could not be cached';
      sampleId = id;
    } else {
      throw 'DRIFTLE candidate returned no audio data';
    }
    this.host.sampleIds.hold(sampleId, SPANLINK_HOLDER);
    // A library id on the record is not an anchor of this panel.
    delete record.sample_id;
    if (generation !== this.generation || !this.window.has(key)) {
      await this.host.sampleIds.release(sampleId, SPANLINK_HOLDER);
      throw 'DRIFTLE candidate preparation expired';
    }
    const prepared = { record, sampleId };
    this.prepared.set(key, prepared);
    return prepared;
  }

  // Candidates outside the window are let go; one the body plays stays
  // loaded through the body's own hold.
  private async moveWindow(index: number): Promise<void> {
    this.window = prefetchWindow(this.view.candidates, index);
    for (const [key, p] of [...this.prepared]) {
      if (this.window.has(key)) continue;
      this.prepared.delete(key);
      await this.host.sampleIds.release(p.sampleId, SPANLINK_HOLDER);
    }
  }

  private async releasePrepared(): Promise<void> {
    this.window = new Set();
    const all = [...this.prepared.values()];
    this.prepared.clear();
    for (const p of all) await this.host.sampleIds.release(p.sampleId, SPANLINK_HOLDER);
  }

  private async loadIntoBody(index: number, generation: number): Promise<void> {
    const candidate = this.view.candidates[index];
    if (!candidate) throw 'DRIFTLE candidate is missing';
    this.host.setBodyLoading(true);
    try {
      const prepared = await this.prepare(candidate, generation);
      if (generation !== this.generation) throw 'DRIFTLE candidate preparation expired';
      await this.host.stopBodyAudition();
      await this.host.takeBody(prepared.sampleId, prepared.record, candidate.artist || 'DRIFTLE', candidate.category ?? '');
      this.host.switchBodyOn();
    } finally {
      this.host.setBodyLoading(false);
    }
  }

  // ▲ is -1, ▼ is +1. A step is taken once its candidate plays; the next
  // one may start during the enter animation.
  async step(direction: -1 | 1): Promise<void> {
    const v = this.view;
    if (this.host.state().snareMode || v.thinking || !v.on || v.candidates.length === 0 || this.stepping) return;
    this.stepping = true;
    const generation = this.generation;
    const token = ++this.stepToken;
    const next = stepIndex(v.index, v.candidates.length, direction);
    let taken = false;
    try {
      await this.moveWindow(next);
      this.store.set({ animation: 'leave' });
      await this.sleep(LEAVE_MS);
      if (generation !== this.generation) return;
      try {
        await this.loadIntoBody(next, generation);
      } catch (error) {
        this.host.log('[DRIFTLE] spanlink step failed:', error);
        if (generation === this.generation) await this.moveWindow(this.view.index);
        return;
      }
      if (generation !== this.generation) return;
      this.store.set({ index: next, animation: 'enter' });
      taken = true;
      void this.prefetch(next, generation);
    } finally {
      this.stepping = false;
      if (!taken && generation === this.generation) this.store.set({ animation: null });
    }
    await this.sleep(ENTER_MS);
    if (token === this.stepToken && generation === this.generation) this.store.set({ animation: null });
  }

  private async prefetch(index: number, generation: number): Promise<void> {
    try {
      await this.prepareAround(index, 1, generation);
      await this.prepareAround(index, 2, generation);
    } catch (error) {
      this.host.log('[DRIFTLE] background prefetch failed:', error);
    }
  }
}
