// Where the tray and the rack card's selection ask for the QUORVANE
// resampling suite on one of the tray's entries (with the selected region,
// from the rack card). The suite listens while mounted; with no listener, or
// when the suite refuses the entry, the request answers false.
export interface QuorvaneRegion {
  sampleId: number;
  startRatio: number;
  endRatio: number;
}

export type QuorvaneSuiteListener = (trayId: number, region: QuorvaneRegion | null) => boolean;

const listeners = new Set<QuorvaneSuiteListener>();

export function openQuorvaneSuite(trayId: number, region: QuorvaneRegion | null = null): boolean {
  let opened = false;
  for (const listener of [...listeners]) opened = listener(trayId, region) || opened;
  return opened;
}

export function onQuorvaneSuiteRequest(listener: QuorvaneSuiteListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// Where PLEXWELL closes the suite when it resets the resampling; the page's
// suite listens for as long as the page lives.
const closeListeners = new Set<() => void>();

export function closeQuorvaneSuite(): void {
  for (const listener of [...closeListeners]) listener();
}

export function onQuorvaneSuiteClose(listener: () => void): () => void {
  closeListeners.add(listener);
  return () => {
    closeListeners.delete(listener);
  };
}
