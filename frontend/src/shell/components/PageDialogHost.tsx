import { pageDialogs } from '../../state/dialogs';
import { useStore } from '../../state/store';
import { Modal } from '../../controls/Modal';

// The page's own confirmations and messages, the oldest first.
export function PageDialogHost() {
  const dialog = useStore(pageDialogs, (s) => s.queue[0]);
  if (!dialog) return null;
  const confirm = dialog.kind === 'confirm';
  return (
    <Modal title={dialog.title} onClose={() => dialog.answer(false)} className="modal--narrow" testId={`page-${dialog.kind}`}>
      {dialog.message ? <p className="modal__text">{dialog.message}</p> : null}
      <footer className="modal__buttons">
        {confirm ? (
          <button type="button" className="hw-button" onClick={() => dialog.answer(false)}>CANCEL</button>
        ) : null}
        <button type="button" className="hw-button hw-button--accent" data-testid="page-dialog-confirm" autoFocus
          onClick={() => dialog.answer(true)}>
          {dialog.confirmLabel}
        </button>
      </footer>
    </Modal>
  );
}
