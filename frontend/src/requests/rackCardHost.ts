// Where the tray and the RONDELAY regions ask for the processing rack card.
// The card registers one listener while mounted; a request made before it
// mounts waits and is handed to the first listener.

export type RondelayRegionPart = 'transient' | 'body' | 'tail' | 'overtone';

// What the card hands back to a region when APPLY PROCESSING succeeds.
export interface RackRegionApplyResult {
  name: string;
  nativePath: string;
  nativeCacheId: number;
  waveform: number[];
  durationMs: number;
}

export interface RackRegionTarget {
  part: RondelayRegionPart;
  // The region's record name, shown as the card's sample name.
  name: string;
  // The region's engine sample; the panel keeps holding it.
  nativeCacheId: number;
  // The registry holder the processed sample is handed over to before
  // onApply runs ("rondelay-region:<part>" when absent).
  holder?: string;
  // Takes the processed sample: its id is already held under `holder` and
  // is the region's to release when the region lets it go.
  onApply(result: RackRegionApplyResult): void | Promise<void>;
}

export type RackCardTarget =
  | { kind: 'tray'; trayId: number }
  | { kind: 'region'; region: RackRegionTarget };

export type RackCardListener = (target: RackCardTarget) => void;

const listeners = new Set<RackCardListener>();
let pending: RackCardTarget | null = null;

export function openRackCard(target: RackCardTarget): void {
  if (listeners.size === 0) {
    pending = target;
    return;
  }
  for (const listener of [...listeners]) listener(target);
}

export function onRackCardRequest(listener: RackCardListener): () => void {
  listeners.add(listener);
  if (pending) {
    const target = pending;
    pending = null;
    listener(target);
  }
  return () => {
    listeners.delete(listener);
  };
}
