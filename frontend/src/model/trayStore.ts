// The tray's one list of entries, newest first, and the engine samples it
// holds. Every entry with an id >= 0 and an engine id holds that id once
// under the tray's name in the page-wide registry; an entry that goes (cut,
// removed, replaced) or changes its engine id lets its hold go, so audio
// another entry still uses stays loaded. Entries with a negative id are the
// rack card's working copies: never cut, never held by the tray.
import { errorText } from '../native/invoke';
import { desktopChannel, type CommandChannel } from '../native/commandChannel';
import { isEngineId, sampleIds as pageSampleIds, type SampleIdRegistry } from '../native/sampleIds';
import { nativeSourcePath, TRAY_HOLDER, TRAY_LIMIT, type TraySample } from './traySample';

export const SLOTS_PER_PAGE = 4;
const CACHE_HOLDER = 'sample-tray-caching';

export type TrayListener = (samples: readonly TraySample[]) => void;
export type TrayPatch = Partial<Omit<TraySample, 'id'>>;

export interface TrayStoreDeps {
  channel: CommandChannel;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  log: (message: string, detail: string) => void;
  now: () => number;
}


export function lastTrayPage(count: number): number {
  return Math.max(0, Math.ceil(count / SLOTS_PER_PAGE) - 1);
}

export class TrayStore {
  private entries: TraySample[] = [];
  private currentPage = 0;
  // Entry id to the engine id its hold was taken for.
  private held = new Map<number, number>();
  private listeners = new Set<TrayListener>();
  private caching = new Map<number, Promise<number | null>>();
  private lastIssuedId = 0;

  constructor(private readonly deps: TrayStoreDeps) {}

  list(): readonly TraySample[] {
    return this.entries;
  }

  lookup(id: number): TraySample | undefined {
    return this.entries.find((s) => s.id === id);
  }

  count(): number {
    return this.entries.length;
  }

  page(): number {
    return this.currentPage;
  }

  setPage(page: number): void {
    const next = Math.max(0, Math.floor(page));
    if (next === this.currentPage) return;
    this.currentPage = next;
    this.publish();
  }

  // A creation-time id no entry has and this page never handed out.
  nextTrayId(): number {
    let id = Math.max(Math.floor(this.deps.now()), this.lastIssuedId + 1);
    while (this.lookup(id)) id += 1;
    this.lastIssuedId = id;
    return id;
  }

  // Newest first; the regular entries are cut to 20 and the page goes back
  // to 0 when a regular entry arrives. Several entries keep their order.
  prepend(added: TraySample | readonly TraySample[]): void {
    const fresh = (Array.isArray(added) ? added : [added]) as readonly TraySample[];
    if (fresh.length === 0) return;
    const ids = new Set(fresh.map((s) => s.id));
    let next = [...fresh, ...this.entries.filter((s) => !ids.has(s.id))];
    let regular = 0;
    next = next.filter((s) => s.id < 0 || ++regular <= TRAY_LIMIT);
    if (fresh.some((s) => s.id >= 0)) this.currentPage = 0;
    this.commit(next);
  }

  update(id: number, patch: TrayPatch | ((sample: TraySample) => TrayPatch)): TraySample | undefined {
    const index = this.entries.findIndex((s) => s.id === id);
    if (index < 0) return undefined;
    const current = this.entries[index];
    const change = typeof patch === 'function' ? patch(current) : patch;
    const updated: TraySample = { ...current, ...change, id };
    const next = [...this.entries];
    next[index] = updated;
    this.commit(next);
    return updated;
  }

  remove(id: number): TraySample | undefined {
    const gone = this.lookup(id);
    if (!gone) return undefined;
    this.commit(this.entries.filter((s) => s.id !== id));
    return gone;
  }

  // A workspace load: the holds for the new entries' engine ids were taken
  // by the restore itself and pass to the tray as they are.
  replace(samples: readonly TraySample[], page: number): void {
    const adopted = new Map<number, number>();
    for (const s of samples) if (s.id >= 0 && isEngineId(s.native_cache_id)) adopted.set(s.id, s.native_cache_id);
    const previous = this.held;
    this.held = adopted;
    for (const engineId of previous.values()) this.releaseHold(engineId);
    this.entries = [...samples];
    this.currentPage = Math.max(0, Math.floor(Number.isFinite(page) ? page : 0));
    this.publish();
  }

  subscribe(listener: TrayListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  // The entry's engine sample, cached from its file (or a page URL that is a
  // local path) on first need. Nothing (after a log line) when it cannot be
  // cached.
  ensureCached(id: number): Promise<number | null> {
    const entry = this.lookup(id);
    if (!entry) return Promise.resolve(null);
    if (isEngineId(entry.native_cache_id)) return Promise.resolve(entry.native_cache_id);
    // A working copy's audio belongs to the rack card, which caches it itself.
    if (id < 0) return Promise.resolve(null);
    const running = this.caching.get(id);
    if (running) return running;
    const path = nativeSourcePath(entry);
    if (!path) return Promise.resolve(null);
    const job = this.cacheEntry(id, path).finally(() => this.caching.delete(id));
    this.caching.set(id, job);
    return job;
  }

  // Caching on demand for a file: init, then cache. The answered id is held
  // under `holder` (released by the caller once the id has its place);
  // nothing, after a log line, when the engine cannot cache it.
  async cachePath(path: string, holder: string): Promise<number | null> {
    let engineId: unknown;
    try {
      await this.deps.channel('init_audio_engine');
      engineId = await this.deps.channel<number>('cache_audio_file', { inputPath: path });
    } catch (error) {
      this.deps.log('Could not prepare instant tray playback:', errorText(error));
      return null;
    }
    if (!isEngineId(engineId)) return null;
    this.deps.sampleIds.hold(engineId, holder);
    return engineId;
  }

  private async cacheEntry(id: number, path: string): Promise<number | null> {
    const engineId = await this.cachePath(path, CACHE_HOLDER);
    if (engineId === null) return null;
    const entry = this.lookup(id);
    // The entry may have gone or changed its audio while the engine worked.
    if (entry && !isEngineId(entry.native_cache_id) && (entry.native_path || entry.url) === path) {
      this.update(id, { native_cache_id: engineId });
    }
    const kept = this.lookup(id)?.native_cache_id === engineId;
    void this.deps.sampleIds.release(engineId, CACHE_HOLDER);
    return kept ? engineId : null;
  }

  private commit(next: TraySample[]): void {
    this.entries = next;
    this.syncHolds();
    this.publish();
  }

  // Holds follow the entries: new ones first, so a moved id is never let go
  // in between.
  private syncHolds(): void {
    const wanted = new Map<number, number>();
    for (const s of this.entries) if (s.id >= 0 && isEngineId(s.native_cache_id)) wanted.set(s.id, s.native_cache_id);
    const previous = this.held;
    for (const [entryId, engineId] of wanted) {
      if (previous.get(entryId) !== engineId) this.deps.sampleIds.hold(engineId, TRAY_HOLDER);
    }
    for (const [entryId, engineId] of previous) {
      if (wanted.get(entryId) !== engineId) this.releaseHold(engineId);
    }
    this.held = wanted;
  }

  private releaseHold(engineId: number): void {
    void this.deps.sampleIds.release(engineId, TRAY_HOLDER, (error) => {
      this.deps.log('Could not release tray audio cache:', errorText(error));
    });
  }

  private publish(): void {
    for (const listener of [...this.listeners]) listener(this.entries);
  }
}

export const trayStore = new TrayStore({
  channel: desktopChannel,
  sampleIds: pageSampleIds,
  log: (message, detail) => console.error(message, detail),
  now: () => Date.now(),
});

// The one id source of every tray creator.
export function nextTrayId(): number {
  return trayStore.nextTrayId();
}
