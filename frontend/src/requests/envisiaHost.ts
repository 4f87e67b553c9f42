// Where the tray header asks for the ENVISIA text-to-sound dialog. The
// dialog listens while mounted; with no listener the request answers false.
export type EnvisiaListener = () => void;

const listeners = new Set<EnvisiaListener>();

export function openEnvisiaDialog(): boolean {
  if (listeners.size === 0) return false;
  for (const listener of [...listeners]) listener();
  return true;
}

export function onEnvisiaRequest(listener: EnvisiaListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
