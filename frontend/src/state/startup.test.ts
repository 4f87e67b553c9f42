import { describe, expect, it, vi } from 'vitest';
import { fakeChannel } from '../testing/fakeChannel';
import { initialShellState, Shell } from './shellState';
import { loadStartupData } from './startup';

describe('start-up calls', () => {
  it('keeps the impulse responses and the token balance', async () => {
    const fake = fakeChannel({
      list_desktop_impulse_responses: [{ file: '/ir/hall.wav', name: 'hall' }],
      desktop_token_balance: { balance: 12, free_balance: 2, paid_balance: 10 },
    });
    const shell = new Shell(initialShellState());
    await loadStartupData(fake.channel, shell);
    expect(fake.names().sort()).toEqual(['desktop_token_balance', 'list_desktop_impulse_responses']);
    expect(shell.state.impulseResponses).toEqual([{ file: '/ir/hall.wav', name: 'hall' }]);
    expect(shell.state.tokenBalance).toEqual({ value: { balance: 12, free_balance: 2, paid_balance: 10 }, loading: false });
  });

  it('logs a failed impulse-response list and leaves it empty', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const fake = fakeChannel();
    fake.fail('list_desktop_impulse_responses', 'no folder');
    fake.fail('desktop_token_balance', 'offline');
    const shell = new Shell(initialShellState());
    await loadStartupData(fake.channel, shell);
    expect(error).toHaveBeenCalledWith('Could not list native SPACE impulse responses:', 'no folder');
    expect(shell.state.impulseResponses).toEqual([]);
    expect(shell.state.tokenBalance).toEqual({ value: null, loading: false });
    error.mockRestore();
    warn.mockRestore();
  });
});
