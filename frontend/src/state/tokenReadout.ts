// The token balance as the readout shows it, and the refresh that follows
// every paid service call.
import type { CommandChannel } from '../native/commandChannel';
import type { Shell } from './shellState';
import { refreshTokenBalance } from './startup';

export const TOKEN_SHOP_URL = 'https://www.tessarine.audio/tokens/';
export const NEURAL_SUITE_PRICE = '80 TOKENS';

export function balanceText(state: Shell['state']['tokenBalance']): string {
  if (state.loading) return '...';
  return state.value ? String(state.value.balance) : '—';
}

export function readoutLines(balance: string): string[] {
  return ['> ENGINE EPOCH: 2.0 ', '> GPU: NVIDIA RTX 6000', '> TOKEN BALANCE:', ` ${balance}`, '> STATUS: ONLINE'];
}

// A paid call's answer (or its failure, with no answer) moves the readout:
// a numeric balance in the answer is taken as it is, anything else asks the
// wallet again.
export async function afterPaidCall(channel: CommandChannel, shell: Shell, answer?: unknown): Promise<void> {
  const balance = (answer as { tokenBalance?: unknown } | null | undefined)?.tokenBalance;
  if (typeof balance === 'number' && Number.isFinite(balance)) {
    shell.store.set({ tokenBalance: { value: { balance }, loading: false } });
    return;
  }
  await refreshTokenBalance(channel, shell);
}
