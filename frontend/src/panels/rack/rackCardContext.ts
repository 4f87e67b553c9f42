import { createContext, useContext, useEffect, useState } from 'react';
import { onPageEvent } from '../../state/pageEvents';
import type { RackCard } from './rackCard';

export interface AutomationMenuRequest { instanceId: string; key: string; x: number; y: number; value: number }

export interface RackCardUi {
  card: RackCard;
  openAutomationMenu(request: AutomationMenuRequest): void;
  impulseResponseNames: readonly string[];
}

export const RackCardContext = createContext<RackCardUi | null>(null);

export function useRackCardUi(): RackCardUi {
  const ui = useContext(RackCardContext);
  if (!ui) throw new Error('rack card controls need the card');
  return ui;
}

// The preview or plug-in playhead that drives automated controls.
// Only automated controls listen, so a playing preview re-renders just them.
export function useAutomationPlayhead(listening: boolean): { active: boolean; progress: number } {
  const [state, setState] = useState({ active: false, progress: 0 });
  useEffect(() => {
    if (!listening) return undefined;
    return onPageEvent('tessarine-processing-automation-playback', (detail) => {
      setState({ active: detail?.active === true, progress: Number(detail?.progress) || 0 });
    });
  }, [listening]);
  return listening ? state : { active: false, progress: 0 };
}
