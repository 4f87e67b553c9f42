import type { CommandChannel } from '../native/commandChannel';
import { startFixedInterval } from '../polling/timers';
import { readFarsteadList } from '../routing/names';
import type { FarsteadInfo } from '../state/shellState';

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
}

// One call at once and every 250 ms; a tick whose previous call has not
// answered yet is skipped, so calls never pile up. Answers the stop.
export function startPresencePoll(deps: PresenceDeps): () => void {
  let stopped = false;
  const poll = startFixedInterval(
    async () => {
      const answer = await deps.channel<unknown>('list_farsteads');
      if (stopped || !Array.isArray(answer)) return;
      const list = readFarsteadList(answer);
      if (!sameFarsteadList(deps.current(), list)) deps.publish(list);
    },
    PRESENCE_POLL_MS,
    { immediate: true, onError: (error) => console.warn('[TESSARINE FARSTEAD] list failed', error) },
  );
  return () => {
    stopped = true;
    poll.stop();
  };
}
