import { desktopChannel } from '../../native/commandChannel';
import { openHttpsLink } from '../../native/dialogs';
import { errorText } from '../../native/invoke';
import { openEnvisiaDialog } from '../../requests/envisiaHost';
import { Modal } from '../../controls/Modal';
import { shell } from '../../state/shellState';
import { refreshTokenBalance } from '../../state/startup';
import { Store, useStore } from '../../state/store';
import { useHoverHint } from '../../state/hoverHint';
import { balanceText, NEURAL_SUITE_PRICE, readoutLines, TOKEN_SHOP_URL } from '../../state/tokenReadout';

const tokenomics = new Store({ open: false });

// Mounted in the shell's dialog layer, outside the scaled surface.
export function TokenomicsMount() {
  const open = useStore(tokenomics, (s) => s.open);
  return open ? <TokenomicsDialog onClose={() => tokenomics.set({ open: false })} /> : null;
}

function TokenomicsDialog({ onClose }: { onClose: () => void }) {
  const addTokens = () => {
    openHttpsLink(TOKEN_SHOP_URL).catch((error: unknown) => console.error('Could not open the token shop:', errorText(error)));
  };
  return (
    <Modal title="TOKENOMICS" onClose={onClose} testId="tokenomics-dialog">
      <div className="readout-price"><span>NEURAL SUITE</span><strong>{NEURAL_SUITE_PRICE}</strong></div>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" data-testid="add-tokens" onClick={addTokens}>ADD TOKENS</button>
        <button type="button" className="hw-button hw-button--accent" onClick={onClose}>OK</button>
      </footer>
    </Modal>
  );
}

// The shell's readout: the hovered control's hint, else the engine lines
// with the token balance (click to read it again).
export function ReadoutPanel({ showEnvisia }: { showEnvisia: boolean }) {
  const hint = useHoverHint();
  const balance = useStore(shell.store, (s) => balanceText(s.tokenBalance));
  const lines = readoutLines(balance);
  return (
    <div className="readout-panel lcd" data-testid="readout-panel">
      {hint ? (
        <div className="readout-hint" data-testid="readout-hint">
          <div className="readout-hint__title">{hint.title}</div>
          <div className="readout-hint__text">{hint.description}</div>
          {hint.tip ? <div className="readout-hint__tip">{hint.tip}</div> : null}
        </div>
      ) : (
        <div className="readout-lines">
          <div>{lines[0]}</div>
          <div>{lines[1]}</div>
          <button type="button" className="readout-balance" title="Click to refresh token balance" data-testid="token-balance"
            data-balance={balance} onClick={() => void refreshTokenBalance(desktopChannel, shell)}>
            {lines[2]}<span data-testid="token-balance-value">{lines[3]}</span>
          </button>
          <div>{lines[4]}</div>
        </div>
      )}
      <div className="readout-buttons">
        <button type="button" className="hw-button readout-button" title="TOKENOMICS" data-testid="tokenomics-button"
          onClick={() => tokenomics.set({ open: true })}>T</button>
        {showEnvisia ? (
          <button type="button" className="hw-button readout-button" data-testid="readout-envisia"
            onClick={() => { if (!openEnvisiaDialog()) shell.setStatus('ENVISIA UNAVAILABLE'); }}>Envisia</button>
        ) : null}
      </div>
    </div>
  );
}
