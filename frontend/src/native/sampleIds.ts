// One page-wide count of who holds each engine sample id. The engine can
// answer the same id for the same audio cached twice, and panels hand
// samples to each other, so an id is unloaded only when its last hold goes.
import { invoke } from './invoke';

export type Unload = (sampleId: number) => Promise<unknown>;

// Engine sample ids are positive integers; anything else names no sample.
export const isEngineId = (value: unknown): value is number =>
  typeof value === 'number' && Number.isInteger(value) && value > 0;

export class SampleIdRegistry {
  private holds = new Map<number, Map<string, number>>();
  private listeners = new Set<() => void>();

  constructor(private readonly unload: Unload) {}

  hold(sampleId: number, holder: string): void {
    if (!isEngineId(sampleId)) return;
    const byHolder = this.holds.get(sampleId) ?? new Map<string, number>();
    const added = byHolder.size === 0;
    byHolder.set(holder, (byHolder.get(holder) ?? 0) + 1);
    this.holds.set(sampleId, byHolder);
    if (added) this.changed();
  }

  // Every id some holder holds, ascending.
  heldIds(): number[] {
    return [...this.holds.keys()].sort((a, b) => a - b);
  }

  // Told when an id gains its first hold or loses its last.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of this.listeners) listener();
  }

  // Moves one hold from one holder to another without an unload in between.
  handOver(sampleId: number, from: string, to: string): void {
    this.hold(sampleId, to);
    void this.release(sampleId, from);
  }

  // Answers true when this release unloaded the sample. A failed unload is
  // told to `onFailure` when given (the id counts as released either way).
  async release(sampleId: number, holder: string, onFailure?: (error: unknown) => void): Promise<boolean> {
    const byHolder = this.holds.get(sampleId);
    const count = byHolder?.get(holder);
    if (!byHolder || count === undefined) return false;
    if (count > 1) byHolder.set(holder, count - 1);
    else byHolder.delete(holder);
    if (byHolder.size > 0) return false;
    this.holds.delete(sampleId);
    this.changed();
    try {
      await this.unload(sampleId);
    } catch (error) {
      onFailure?.(error);
    }
    return true;
  }

  // Every hold of one holder, e.g. when a panel clears itself.
  async releaseAll(holder: string): Promise<void> {
    const ids = [...this.holds.entries()].filter(([, h]) => h.has(holder)).map(([id]) => id);
    for (const id of ids) {
      const byHolder = this.holds.get(id);
      byHolder?.set(holder, 1);
      await this.release(id, holder);
    }
  }

  holderCount(sampleId: number): number {
    let total = 0;
    for (const n of this.holds.get(sampleId)?.values() ?? []) total += n;
    return total;
  }

  // Forgets everything without unloading: after the engine itself was reset.
  forgetAll(): void {
    this.holds.clear();
    this.changed();
  }
}

export const sampleIds = new SampleIdRegistry((sampleId) => invoke('unload_cached_audio', { sampleId }));
