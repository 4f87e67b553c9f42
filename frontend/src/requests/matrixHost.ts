// Where the tray asks for a generation's Source Matrix. The PLEXWELL panel
// listens while mounted; with no listener the request answers false, so
// the caller can say the matrix is not available.
export type SourceMatrixListener = (trayId: number) => void;

const listeners = new Set<SourceMatrixListener>();

export function openSourceMatrix(trayId: number): boolean {
  if (listeners.size === 0) return false;
  for (const listener of [...listeners]) listener(trayId);
  return true;
}

export function onSourceMatrixRequest(listener: SourceMatrixListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
