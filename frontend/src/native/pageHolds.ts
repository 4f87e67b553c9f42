// The desktop keeps the set of engine ids the page's registry holds, so that
// a page loaded again after a crash can have the desktop let go of what the
// lost page held. A burst of changes in one turn is sent once.
import type { SampleIdRegistry } from './sampleIds';

export interface HoldsReport {
  // Sends what is pending now (before a command that must see it).
  flush(): void;
  stop(): void;
}

export function reportPageHolds(
  registry: Pick<SampleIdRegistry, 'heldIds' | 'subscribe'>,
  send: (sampleIds: number[]) => void,
  schedule: (callback: () => void) => void = queueMicrotask,
): HoldsReport {
  let pending = false;
  let last = '';
  const flush = () => {
    pending = false;
    const ids = registry.heldIds();
    const text = ids.join(',');
    if (text === last) return;
    last = text;
    send(ids);
  };
  const stop = registry.subscribe(() => {
    if (pending) return;
    pending = true;
    schedule(() => { if (pending) flush(); });
  });
  return { flush, stop };
}
