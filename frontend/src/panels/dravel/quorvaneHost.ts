// Where the tray asks for the QUORVANE resampling suite on one of its
// entries. The suite listens while mounted; with no listener the request
// answers false, so the caller can say the suite is not available.
export type QuorvaneSuiteListener = (trayId: number) => void;

const listeners = new Set<QuorvaneSuiteListener>();

export function openQuorvaneSuite(trayId: number): boolean {
  if (listeners.size === 0) return false;
  for (const listener of [...listeners]) listener(trayId);
  return true;
}

export function onQuorvaneSuiteRequest(listener: QuorvaneSuiteListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
