// The hint the shell's readout shows while a control is hovered; panels set
// it, the readout panel reads it. One hint at a time: the last hovered wins,
// and leaving a control clears only its own hint.
import { Store, useStore } from './store';

export interface HoverHint {
  title: string;
  description: string;
  tip?: string;
}

export const hoverHintStore = new Store<{ hint: HoverHint | null }>({ hint: null });

export function showHoverHint(hint: HoverHint): void {
  hoverHintStore.set({ hint });
}

export function clearHoverHint(hint?: HoverHint): void {
  if (hint && hoverHintStore.get().hint !== hint) return;
  hoverHintStore.set({ hint: null });
}

// Spread onto a control: <div {...hoverHintHandlers(HINT)}>. Pass a constant
// hint so leaving compares by identity.
export function hoverHintHandlers(hint: HoverHint) {
  return {
    onMouseEnter: () => showHoverHint(hint),
    onMouseLeave: () => clearHoverHint(hint),
  };
}

export function useHoverHint(): HoverHint | null {
  return useStore(hoverHintStore, (s) => s.hint);
}
