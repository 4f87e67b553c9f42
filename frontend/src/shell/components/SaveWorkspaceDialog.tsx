import { useState } from 'react';
import { WORKSPACE_NAME_MAX } from '../../workspace/controller';
import { UNTITLED } from '../../state/shellState';
import { Modal } from '../../controls/Modal';

interface Props {
  asNew: boolean;
  currentName: string;
  busy: boolean;
  onCancel: () => void;
  onSave: (name: string) => void;
}

export function SaveWorkspaceDialog({ asNew, currentName, busy, onCancel, onSave }: Props) {
  const [name, setName] = useState(currentName === UNTITLED ? '' : currentName);
  const canSave = name.trim().length > 0 && !busy;
  const save = () => { if (canSave) onSave(name.trim()); };
  return (
    <Modal title={asNew ? 'SAVE WORKSPACE AS' : 'SAVE WORKSPACE'} subtitle="NAME THIS TESSARINE SESSION"
      onClose={busy ? undefined : onCancel} testId="save-workspace-dialog">
      <label className="field">
        <span className="field__label">WORKSPACE NAME</span>
        <input className="field__input" value={name} maxLength={WORKSPACE_NAME_MAX} autoFocus disabled={busy}
          placeholder="e.g. DRAVEL SESSION 01" data-testid="workspace-name"
          onChange={(e) => setName(e.target.value)} onKeyDown={(e) => { if (e.key === 'Enter') save(); }} />
      </label>
      <p className="modal__note">AUDIO, TRAY STATE, PROCESSING AND AUTOMATION WILL BE STORED WITH THIS WORKSPACE.</p>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" disabled={busy} onClick={onCancel}>CANCEL</button>
        <button type="button" className="hw-button hw-button--accent" disabled={!canSave} onClick={save}
          data-testid="save-workspace-confirm">
          {busy ? 'SAVING…' : 'SAVE'}
        </button>
      </footer>
    </Modal>
  );
}
