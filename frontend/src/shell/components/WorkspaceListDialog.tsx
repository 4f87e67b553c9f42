import type { WorkspaceSummary } from '../../state/shellState';
import { Modal } from '../../controls/Modal';
import { CutName } from '../../controls/CutName';

interface Props {
  action: 'load' | 'delete';
  workspaces: WorkspaceSummary[];
  busy: boolean;
  onChoose: (workspace: WorkspaceSummary) => void;
  onClose: () => void;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 'S'}`;

export function WorkspaceListDialog({ action, workspaces, busy, onChoose, onClose }: Props) {
  const verb = action === 'load' ? 'LOAD' : 'DELETE';
  return (
    <Modal title={`${verb} WORKSPACE`} subtitle={plural(workspaces.length, 'SAVED WORKSPACE')}
      onClose={busy ? undefined : onClose} testId="workspace-list-dialog">
      <div className="workspace-list">
        {workspaces.length === 0 ? <div className="workspace-list__empty">NO SAVED WORKSPACES</div> : null}
        {workspaces.map((w) => (
          <div className="workspace-row" key={w.id} data-testid="workspace-row">
            <div className="workspace-row__text">
              <CutName className="workspace-row__name" text={w.name} />
              <div className="workspace-row__assets">{plural(w.assetCount, 'AUDIO ASSET')}</div>
            </div>
            <button type="button" className={`hw-button ${action === 'delete' ? 'hw-button--danger' : 'hw-button--accent'}`}
              disabled={busy} onClick={() => onChoose(w)}>
              {verb}
            </button>
          </div>
        ))}
      </div>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" disabled={busy} onClick={onClose}>CLOSE</button>
      </footer>
    </Modal>
  );
}
