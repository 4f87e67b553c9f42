// The shared tempo follows the first connected plug-in instance; while it
// does, every tempo field is disabled.
import type { FarsteadInfo } from '../../state/shellState';
import { TEMPO_MAX, TEMPO_MIN } from '../../state/tempo';
import type { TelemetryFeed } from '../../routing/telemetryFeed';

export const TEMPO_FOLLOW_MS = 250;

export interface TempoFollowDeps {
  feed: Pick<TelemetryFeed, 'subscribe'>;
  bpm(): number;
  setBpm(bpm: number): void;
  setSynced(synced: boolean): void;
}

// The tempo to take from a telemetry bpm, or null to keep the current one.
export function followedTempo(bpm: unknown, current: number): number | null {
  if (typeof bpm !== 'number' || !Number.isFinite(bpm) || bpm <= 0) return null;
  const next = Math.min(TEMPO_MAX, Math.max(TEMPO_MIN, Math.round(bpm * 1000) / 1000));
  return Math.abs(next - current) >= 0.0005 ? next : null;
}

export class TempoFollow {
  private followed: string | null = null;
  private stop: (() => void) | null = null;

  constructor(private readonly deps: TempoFollowDeps) {}

  listChanged(list: FarsteadInfo[]): void {
    const first = list.find((f) => f.connected)?.farsteadId ?? null;
    if (first === this.followed) return;
    this.stop?.();
    this.stop = null;
    this.followed = first;
    this.deps.setSynced(first !== null);
    if (first === null) return;
    this.stop = this.deps.feed.subscribe(first, (telemetry) => {
      const next = followedTempo(telemetry?.bpm, this.deps.bpm());
      if (next !== null) this.deps.setBpm(next);
    }, TEMPO_FOLLOW_MS);
  }

  dispose(): void {
    this.stop?.();
    this.stop = null;
    this.followed = null;
    this.deps.setSynced(false);
  }
}
