import type { CommandChannel } from '../native/commandChannel';
import type { FarsteadInfo } from './shellState';

export const PRESENCE_POLL_MS = 250;

const SAME_FIELDS = ['persistentId', 'slot', 'displayName', 'sampleName', 'connected', 'ownerId'] as const;

// A new list replaces the old one unless it holds the same instances with
// the same fields that matter.
export function sameFarsteadList(old: FarsteadInfo[], next: FarsteadInfo[]): boolean {
  if (old.length !== next.length) return false;
  return old.every((o) => {
    const n = next.find((x) => x.farsteadId === o.farsteadId);
    return n !== undefined && SAME_FIELDS.every((key) => Object.is(o[key], n[key]));
  });
}

export const anyConnected = (list: FarsteadInfo[]) => list.some((i) => i.connected);

export interface PresenceDeps {
  channel: CommandChannel;
  current: () => FarsteadInfo[];
  publish: (list: FarsteadInfo[]) => void;
  setInterval: (callback: () => void, ms: number) => unknown;
  clearInterval: (handle: unknown) => void;
}

// One call at once and every 250 ms; a tick whose previous call has not
// answered yet is skipped, so calls never pile up. Answers the stop.
export function startPresencePoll(deps: PresenceDeps): () => void {
  let inFlight = false;
  let stopped = false;
  const tick = () => {
    if (inFlight || stopped) return;
    inFlight = true;
    deps.channel<FarsteadInfo[]>('list_farsteads').then(
      (list) => {
        inFlight = false;
        if (stopped || !Array.isArray(list)) return;
        if (!sameFarsteadList(deps.current(), list)) deps.publish(list);
      },
      (error) => {
        inFlight = false;
        if (!stopped) console.warn('[TESSARINE FARSTEAD] list failed', error);
      },
    );
  };
  tick();
  const handle = deps.setInterval(tick, PRESENCE_POLL_MS);
  return () => {
    stopped = true;
    deps.clearInterval(handle);
  };
}
