import { SKIN_LABELS, SKINS, type Skin } from '../../state/skins';
import type { ViewMode } from '../../state/layout';
import { Menus, type MenuEntry } from './Menus';
import { CutName } from '../../controls/CutName';

interface Props {
  menus: Record<'FILE' | 'SETTINGS', MenuEntry[]>;
  busy: boolean;
  skin: Skin;
  viewMode: ViewMode;
  workspaceName: string;
  farsteadConnected: boolean;
  onSkin: (skin: Skin) => void;
  onViewMode: (mode: ViewMode) => void;
  onTutorials: () => void;
}

export function TopBar(p: Props) {
  return (
    <header className="top-bar">
      <span className="shell-logo">
        <img src="/tessarine-logo-primary-v2.png" alt="" />
        TESSARINE
      </span>
      <Menus menus={p.menus} disabled={p.busy} />
      <button type="button" className="info-button" title="Tutorials" data-testid="tutorials-button" onClick={p.onTutorials}>
        i
      </button>
      <CutName className="workspace-name" testId="workspace-name-readout" text={p.workspaceName} />
      {p.viewMode === 'desktop' && p.farsteadConnected ? (
        <span className="farstead-badge" data-testid="farstead-badge">
          <span className="led led--on" /> DAW FARSTEAD <strong>CONNECTED</strong>
        </span>
      ) : null}
      <label className="selector">
        <span className="selector__label">SKIN</span>
        <select value={p.skin} data-testid="skin-select" onChange={(e) => p.onSkin(e.target.value as Skin)}>
          {SKINS.map((s) => <option key={s} value={s}>{SKIN_LABELS[s]}</option>)}
        </select>
      </label>
      <label className="selector">
        <span className="selector__label">VIEW</span>
        <select value={p.viewMode} data-testid="view-select" onChange={(e) => p.onViewMode(e.target.value as ViewMode)}>
          <option value="desktop">BIG SCREEN</option>
          <option value="laptop">LAPTOP</option>
        </select>
      </label>
    </header>
  );
}
