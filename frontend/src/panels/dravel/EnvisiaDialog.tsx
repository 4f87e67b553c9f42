import { Modal } from '../../controls/Modal';
import { useStore } from '../../state/store';
import type { Envisia } from './envisia';

export function EnvisiaDialog({ envisia }: { envisia: Envisia }) {
  const state = useStore(envisia.store, (s) => s);
  if (!state.open) return null;
  const ready = !state.busy && state.prompt.trim() !== '';
  return (
    <Modal title="T H E . W A R D E N . F X" onClose={state.busy ? undefined : () => envisia.close()} testId="envisia-dialog">
      <input className="field__input" value={state.prompt} placeholder="describe any sound..." autoFocus disabled={state.busy}
        data-testid="envisia-prompt" onChange={(e) => envisia.setPrompt(e.target.value)}
        onKeyDown={(e) => { if (e.key === 'Enter' && ready) void envisia.generate(); }} />
      <footer className="modal__buttons">
        <button type="button" className="hw-button" disabled={state.busy} onClick={() => envisia.close()}>OK</button>
        <button type="button" className="hw-button hw-button--accent" data-testid="envisia-generate" disabled={!ready}
          onClick={() => void envisia.generate()}>{state.busy ? 'IMAGINING...' : 'ENVISIA'}</button>
      </footer>
    </Modal>
  );
}
