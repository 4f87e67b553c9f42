import { useEffect } from 'react';
import { hasCurve } from './automationCurves';
import type { AutomationMenu, Forge } from './forge';

const RIGHT_KEEP = 190;
const BOTTOM_KEEP = 150;
const BOTTOM_KEEP_BARE = 110;

// The knobs' right-click menu; any pointer press elsewhere closes it.
export function ForgeAutomationMenu({ forge, menu }: { forge: Forge; menu: AutomationMenu }) {
  useEffect(() => {
    const close = () => forge.closeAutomationMenu();
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [forge]);
  const target = menu.target;
  const x = Math.max(0, Math.min(menu.x, window.innerWidth - RIGHT_KEEP));
  const y = Math.max(0, Math.min(menu.y, window.innerHeight - (target ? BOTTOM_KEEP : BOTTOM_KEEP_BARE)));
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
    <div className="forge-automation-menu" style={{ left: x, top: y }} data-testid="rondelay-automation-menu"
      onPointerDown={(e) => e.stopPropagation()}>
      {entries}
    </div>
  );
}
