import { useState } from 'react';
import { Modal } from '../../controls/Modal';
import { PRESET_NAME_LIMIT } from './presets';

export function PresetDialog({ initial, onCancel, onSave }: { initial: string; onCancel(): void; onSave(name: string): void }) {
  const [name, setName] = useState(initial);
  return (
    <Modal title="NAME THIS PROCESSING CHAIN" onClose={onCancel} className="modal--narrow" testId="preset-dialog">
      <input className="field__input" maxLength={PRESET_NAME_LIMIT} placeholder="PRESET NAME" value={name} autoFocus
        onChange={(e) => setName(e.currentTarget.value.slice(0, PRESET_NAME_LIMIT))}
        onKeyDown={(e) => { if (e.key === 'Enter' && name.trim()) onSave(name); }} data-testid="preset-name" />
      <div className="modal__buttons">
        <button type="button" className="hw-button" onClick={onCancel}>CANCEL</button>
        <button type="button" className="hw-button hw-button--accent" disabled={!name.trim()} onClick={() => onSave(name)}>SAVE CHAIN</button>
      </div>
    </Modal>
  );
}
