import { useEffect, useRef } from 'react';
import { usePointerPlacement } from '../../controls/pointerPlacement';
import { hasCurve } from './automationCurves';
import type { AutomationMenu, Forge } from './forge';

// The knobs' right-click menu; any pointer press elsewhere closes it.
export function ForgeAutomationMenu({ forge, menu }: { forge: Forge; menu: AutomationMenu }) {
  useEffect(() => {
    const close = () => forge.closeAutomationMenu();
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [forge]);
  const target = menu.target;
  const box = useRef<HTMLDivElement>(null);
  usePointerPlacement(box, menu.x, menu.y);
  const item = (label: string, action: () => void) => (
    <button type="button" key={label} className="menu__entry" data-testid="rondelay-automation-entry" data-value={label}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={() => { forge.closeAutomationMenu(); action(); }}>{label}</button>
  );
  const entries = [];
  if (target) {
    const { region, knob } = target;
    const key = forge.curveKeyOf(region, knob);
    if (knob === 'hpf' || knob === 'lpf') {
      entries.push(item(key === knob ? 'RESONANCE' : 'FILTER', () => forge.toggleFace(region, knob)));
    }
    entries.push(item('AUTOMATION', () => void forge.automate(region, key)));
    if (hasCurve(forge.state.automationCurves, region, key)) entries.push(item('CLEAR AUTOMATION', () => void forge.automation.clear(region, key)));
  }
  entries.push(item('CLEAR ALL AUTOMATION', () => void forge.automation.clearAll()));
  return (
    <div ref={box} className="forge-automation-menu" data-testid="rondelay-automation-menu"
      onPointerDown={(e) => e.stopPropagation()}>
      {entries}
    </div>
  );
}
