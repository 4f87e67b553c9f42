export type ViewMode = 'desktop' | 'laptop';

export const DESIGN_WIDTH = 1320;
export const MIN_WINDOW_WIDTH = 800;
export const MIN_WINDOW_HEIGHT = 600;

export function designHeight(mode: ViewMode): number {
  return mode === 'desktop' ? 895 : 792;
}

// The scale of the design surface for a window size.
export function layoutScale(width: number, height: number, mode: ViewMode): number {
  const h = mode === 'desktop' ? 900 : 792;
  return Math.min(width / DESIGN_WIDTH, height / h, 3);
}

export function isWindowTooSmall(width: number, height: number): boolean {
  return width < MIN_WINDOW_WIDTH || height < MIN_WINDOW_HEIGHT;
}

export function storedViewMode(value: string | null): ViewMode {
  return value === 'desktop' ? 'desktop' : 'laptop';
}
