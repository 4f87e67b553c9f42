import './controls.css';
export interface SwitchProps {
  on: boolean;
  onToggle(next: boolean): void;
  onLabel?: string;
  offLabel?: string;
  title?: string;
  disabled?: boolean;
  testId?: string;
  className?: string;
}

export function Switch({ on, onToggle, onLabel = 'ON', offLabel = 'OFF', title, disabled, testId, className }: SwitchProps) {
  return (
    <button type="button" className={`hw-switch${on ? ' hw-switch--on' : ''}${className ? ` ${className}` : ''}`}
      aria-pressed={on} data-on={on} title={title} disabled={disabled} data-testid={testId}
      onClick={() => onToggle(!on)}>
      {on ? onLabel : offLabel}
    </button>
  );
}

export interface CycleButtonProps<T extends string> {
  options: readonly T[];
  value: T;
  onChange(next: T): void;
  label?(value: T): string;
  title?: string;
  disabled?: boolean;
  testId?: string;
  className?: string;
}

// A button that steps through its options, wrapping at the end.
export function CycleButton<T extends string>({ options, value, onChange, label, title, disabled, testId, className }: CycleButtonProps<T>) {
  const index = options.indexOf(value);
  return (
    <button type="button" className={`hw-cycle${className ? ` ${className}` : ''}`} title={title} disabled={disabled}
      data-testid={testId} data-value={value}
      onClick={() => onChange(options[(index + 1) % options.length])}>
      {label ? label(value) : value.toUpperCase()}
    </button>
  );
}
