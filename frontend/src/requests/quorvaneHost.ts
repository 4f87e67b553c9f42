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
