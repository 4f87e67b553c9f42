import { Modal } from './Modal';

// Shown while the plug-in routing has not registered its own MODES dialog.
export function ModesFallbackDialog({ onClose }: { onClose: () => void }) {
  return (
    <Modal title="FARSTEAD MODES" subtitle="MIDI PERFORMANCE ENGINE" onClose={onClose}>
      <p className="modal__text">Open an FARSTEAD instance in your DAW to configure its MIDI modes and envelope.</p>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" onClick={onClose}>✕</button>
      </footer>
    </Modal>
  );
}
