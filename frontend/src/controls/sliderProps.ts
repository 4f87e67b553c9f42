import type { MouseEvent as ReactMouseEvent } from 'react';

// What a slider takes, upright (our fader) or level (a range input).
export interface SliderProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  scale?: 'linear' | 'log';
  orientation?: 'horizontal' | 'vertical';
  // Called on every input while dragging.
  onChange(value: number): void;
  onDragChange?(dragging: boolean): void;
  format?(value: number): string;
  shownValue?: number;
  onContextMenu?(event: ReactMouseEvent): void;
  disabled?: boolean;
  testId?: string;
  className?: string;
}
