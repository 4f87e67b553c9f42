// Where a tray slot hands a press over to the PLEXWELL morph sides: the
// panel listens while mounted and runs the drag (ghost, side highlight,
// drop) from the press point on.
export interface MorphDragStart {
  trayId: number;
  clientX: number;
  clientY: number;
}

export type MorphDragListener = (start: MorphDragStart) => void;

const listeners = new Set<MorphDragListener>();

export function startMorphSourceDrag(start: MorphDragStart): void {
  for (const listener of [...listeners]) listener(start);
}

export function onMorphSourceDrag(listener: MorphDragListener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
