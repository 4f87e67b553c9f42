import type { MouseEvent as ReactMouseEvent } from 'react';

// What every value control takes: the knob, the upright fader and the level
// range slider.
export interface ValueControlProps {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  scale?: 'linear' | 'log';
  // Called on every move of a drag, so listeners hear the change at once.
  onChange(value: number): void;
  onDragChange?(dragging: boolean): void;
  format?(value: number): string;
  // A value to show instead of `value` while not dragging (an automation
  // curve at the playhead).
  shownValue?: number;
  onContextMenu?(event: ReactMouseEvent): void;
  disabled?: boolean;
  testId?: string;
  className?: string;
}

// What a slider takes, upright (our fader) or level (a range input).
export interface SliderProps extends ValueControlProps {
  orientation?: 'horizontal' | 'vertical';
}

// The control's own menu instead of the web view's.
export function contextMenuHandler(onContextMenu: ValueControlProps['onContextMenu']) {
  if (!onContextMenu) return undefined;
  return (event: ReactMouseEvent) => {
    event.preventDefault();
    onContextMenu(event);
  };
}

// `base`, the owner's class and `base--dragging` while a drag runs.
export function controlClassName(base: string, className: string | undefined, dragging = false): string {
  return `${base}${className ? ` ${className}` : ''}${dragging ? ` ${base}--dragging` : ''}`;
}

// The slider role and value attributes of a control drawn by us.
export function sliderAttributes(props: ValueControlProps, shown: number, text: string) {
  return {
    role: 'slider',
    tabIndex: props.disabled ? -1 : 0,
    'aria-label': props.label,
    'aria-valuemin': props.min,
    'aria-valuemax': props.max,
    'aria-valuenow': shown,
    'aria-valuetext': text,
    'aria-disabled': props.disabled || undefined,
    'data-testid': props.testId,
    'data-value': shown,
  } as const;
}
