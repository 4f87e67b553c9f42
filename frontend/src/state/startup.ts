import type { CommandChannel } from '../native/commandChannel';
import { errorText } from '../native/invoke';
import type { NativeSpaceImpulseResponse, NativeTokenBalance, Shell } from './shellState';

// A failed read shows no balance rather than an old one.
export async function refreshTokenBalance(channel: CommandChannel, shell: Shell): Promise<void> {
  shell.store.set((s) => ({ tokenBalance: { value: s.tokenBalance.value, loading: true } }));
  try {
    const value = await channel<NativeTokenBalance>('desktop_token_balance');
    const known = typeof value?.balance === 'number' && Number.isFinite(value.balance);
    shell.store.set({ tokenBalance: { value: known ? value : null, loading: false } });
  } catch (error) {
    console.warn('Token balance refresh failed:', errorText(error));
    shell.store.set({ tokenBalance: { value: null, loading: false } });
  }
}

// Asked once when the page starts.
export async function loadStartupData(channel: CommandChannel, shell: Shell): Promise<void> {
  const impulses = channel<NativeSpaceImpulseResponse[]>('list_desktop_impulse_responses').then(
    (list) => shell.store.set({ impulseResponses: Array.isArray(list) ? list : [] }),
    (error) => {
      shell.store.set({ impulseResponses: [] });
      console.error('Could not list native SPACE impulse responses:', errorText(error));
    },
  );
  await Promise.all([impulses, refreshTokenBalance(channel, shell)]);
}
