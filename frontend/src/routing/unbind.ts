// DISCONNECT of a route: a failed unbind leaves the route in place unless a
// fresh listing shows that the instance is gone or no longer ours, so a
// failure never reads as a disconnect.
import { errorText } from '../native/invoke';
import type { CommandChannel } from '../native/commandChannel';
import { readFarsteadList } from './names';

export const DISCONNECT_ERROR = 'FARSTEAD DISCONNECT ERROR';
// The owner RONDELAY's main preview binds its instance as; the MODES
// configurations recognise its routes by it.
export const RONDELAY_OWNER = 'rondelay-main-preview';

export type UnbindOutcome = 'unbound' | 'released' | 'failed';

export async function unbindRoute(
  channel: CommandChannel,
  farsteadId: string,
  ownerId: string,
  log: (message: string, detail: string) => void,
): Promise<UnbindOutcome> {
  try {
    await channel('unbind_farstead', { farsteadId, ownerId });
    return 'unbound';
  } catch (error) {
    log('Could not unbind FARSTEAD instance:', errorText(error));
  }
  try {
    const list = readFarsteadList(await channel<unknown>('list_farsteads'));
    const instance = list.find((f) => f.farsteadId === farsteadId);
    return !instance || instance.ownerId !== ownerId ? 'released' : 'failed';
  } catch (error) {
    log('[TESSARINE FARSTEAD] list failed', errorText(error));
    return 'failed';
  }
}
