import { TRAY_LIMIT } from '../../panels/tray/traySample';

// The sample tray's place; the tray itself arrives with its own panel.
export function TrayPlace({ count, showFarsteadTag }: { count: number; showFarsteadTag: boolean }) {
  return (
    <aside className="tray-place hw-panel" id="tessarine-sample-tray">
      <header className="tray-header" id="tessarine-tray-header">
        <span className="tray-header__title">SAMPLE TRAY</span>
        {showFarsteadTag ? <span className="farstead-tag" data-testid="farstead-tag">FARSTEAD</span> : null}
        <span className="tray-header__count">{count}/{TRAY_LIMIT} STORED</span>
      </header>
      <div className="tray-slots" id="tessarine-tray-slots">
        {[0, 1, 2, 3].map((i) => <div className="tray-slot" key={i}>EMPTY SLOT</div>)}
      </div>
    </aside>
  );
}
