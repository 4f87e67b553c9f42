import './farstead.css';
import { useRef, useState } from 'react';
import { useAnchoredPlacement } from '../../controls/pointerPlacement';
import { useStore } from '../../state/store';
import { shell } from '../../state/shellState';
import { instanceLabel } from '../../routing/names';
import { liveRoute } from './pageFarstead';
import { SteadyLabel } from '../../controls/SteadyLabel';

const SPECTRO_TITLE = 'SPECTRO FARSTEAD';
const DAW_LIVE_TITLE = 'DAW LIVE FARSTEAD';

// The rack card's routing menu: DAW LIVE, or SPECTRO LIVE while the
// spectral editor is shown.
export function RackRouteMenu({ spectralShown }: { spectralShown: boolean }) {
  const [open, setOpen] = useState(false);
  const live = useStore(liveRoute.store, (s) => s.instance);
  const list = useStore(shell.store, (s) => s.farsteads);
  const title = spectralShown ? SPECTRO_TITLE : DAW_LIVE_TITLE;
  const menu = useRef<HTMLDivElement>(null);
  useAnchoredPlacement(menu, 'below', 'end', 2, open ? `${list.length} ${live ?? ''}` : null);
  return (
    <div className="rack-route">
      <button type="button" className={`hw-button${live ? ' hw-button--accent' : ''}`} data-testid="rack-route" data-live={live ?? ''}
        onClick={() => setOpen(!open)}><SteadyLabel text={title} others={[SPECTRO_TITLE, DAW_LIVE_TITLE]} /></button>
      {open ? (
        <div ref={menu} className="rack-route__menu" role="menu" data-testid="rack-route-menu">
          <span className="rack-route__title">{title}</span>
          {list.length === 0 ? <span className="rack-route__empty">NO FARSTEADS ONLINE</span> : null}
          {list.map((f) => (
            <button type="button" role="menuitem" key={f.farsteadId} className="rack-route__entry" data-testid="rack-route-entry"
              data-farstead-id={f.farsteadId} onClick={() => { setOpen(false); void liveRoute.choose(f.farsteadId); }}>{instanceLabel(f)}</button>
          ))}
          {live ? (
            <button type="button" role="menuitem" className="rack-route__entry" data-testid="rack-route-off"
              onClick={() => { setOpen(false); void liveRoute.switchOff({ announce: true }); }}>DISCONNECT DAW LIVE</button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
