import './farstead.css';
import { useRef } from 'react';
import { useAnchoredPlacement } from '../../controls/pointerPlacement';
import { useStore } from '../../state/store';
import type { FarsteadInfo } from '../../state/shellState';
import { shell } from '../../state/shellState';
import { instanceLabel } from '../../routing/names';
import { trayRouting } from './pageFarstead';

// The round routing button of a tray slot and its "FARSTEAD ROUTING" menu.
export function TrayRouteButton({ trayId }: { trayId: number }) {
  const routed = useStore(trayRouting.store, (s) => s.routes.get(trayId) ?? null);
  const open = useStore(trayRouting.store, (s) => s.menuFor === trayId);
  const list: FarsteadInfo[] = useStore(shell.store, (s) => s.farsteads);
  const routedTo = routed === null ? undefined : list.find((f) => f.farsteadId === routed);
  const toggle = () => trayRouting.toggleMenu(trayId);
  const menu = useRef<HTMLDivElement>(null);
  // Below the button, or above it for the tray's lower slots.
  useAnchoredPlacement(menu, 'below', 'end', 4, open ? `${list.length} ${routed ?? ''}` : null);
  return (
    <div className="tray-route">
      <button type="button" className={`tray-route__button${routed ? ' is-routed' : ''}`} data-testid="tray-route" data-routed={routed ?? ''}
        title={routed ? `Routed to ${routedTo ? instanceLabel(routedTo) : routed}` : 'Right-click to route this sample to an FARSTEAD'}
        onClick={toggle} onContextMenu={(e) => { e.preventDefault(); toggle(); }} />
      {open ? (
        <div ref={menu} className="tray-route__menu" role="menu" data-testid="tray-route-menu">
          <span className="tray-route__title">FARSTEAD ROUTING</span>
          {list.length === 0 ? <span className="tray-route__empty">NO FARSTEADS ONLINE</span> : null}
          {list.map((f) => (
            <button type="button" role="menuitem" key={f.farsteadId} className="tray-route__entry" data-testid="tray-route-entry"
              data-farstead-id={f.farsteadId} aria-checked={routed === f.farsteadId}
              onClick={() => void trayRouting.route(trayId, f.farsteadId)}>{instanceLabel(f)}</button>
          ))}
          {routed ? (
            <button type="button" role="menuitem" className="tray-route__entry" data-testid="tray-route-disconnect"
              onClick={() => void trayRouting.disconnect(trayId)}>DISCONNECT</button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
