// The plug-in telemetry feed: one chained get_farstead_telemetry poll per
// instance and interval while anyone listens, shared by every listener
// (live playheads, tempo follow, automation playheads).
import { errorText } from '../native/invoke';
import type { CommandChannel } from '../native/commandChannel';
import { startChainedPoll, type Stoppable } from '../polling/timers';

export interface FarsteadTelemetry {
  farsteadId: string;
  playing: boolean;
  bpm: number | null;
  loopPhase: number;
  noteName: string | null;
  [field: string]: unknown;
}

export const LIVE_TELEMETRY_MS = 33;

export type TelemetryListener = (telemetry: FarsteadTelemetry | null) => void;

function readTelemetry(value: unknown): FarsteadTelemetry | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const phase = typeof v.loopPhase === 'number' && Number.isFinite(v.loopPhase) ? Math.min(1, Math.max(0, v.loopPhase)) : 0;
  return {
    ...v,
    farsteadId: String(v.farsteadId ?? ''),
    playing: v.playing === true,
    bpm: typeof v.bpm === 'number' && Number.isFinite(v.bpm) ? v.bpm : null,
    loopPhase: phase,
    noteName: typeof v.noteName === 'string' ? v.noteName.replace(/\p{Cc}/gu, '') : null,
  };
}

export class TelemetryFeed {
  private polls = new Map<string, { poll: Stoppable; listeners: Set<TelemetryListener> }>();

  constructor(private readonly channel: CommandChannel, private readonly log: (message: string, detail: string) => void) {}

  // Answers the unsubscribe; the poll stops with its last listener.
  subscribe(farsteadId: string, listener: TelemetryListener, intervalMs = LIVE_TELEMETRY_MS): () => void {
    const key = `${intervalMs}:${farsteadId}`;
    let entry = this.polls.get(key);
    if (!entry) {
      const listeners = new Set<TelemetryListener>();
      const poll = startChainedPoll({
        call: () => this.channel<unknown>('get_farstead_telemetry', { farsteadId }),
        intervalMs,
        onAnswer: (answer) => {
          const telemetry = readTelemetry(answer);
          for (const l of [...listeners]) l(telemetry);
        },
        onError: (error) => this.log('Could not read FARSTEAD telemetry:', errorText(error)),
      });
      entry = { poll, listeners };
      this.polls.set(key, entry);
    }
    entry.listeners.add(listener);
    const mine = entry;
    return () => {
      mine.listeners.delete(listener);
      if (mine.listeners.size === 0 && this.polls.get(key) === mine) {
        mine.poll.stop();
        this.polls.delete(key);
      }
    };
  }
}
