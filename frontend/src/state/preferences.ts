import { storedViewMode, type ViewMode } from './layout';
import { storedSkin, type Skin } from './skins';

export const SKIN_KEY = 'tessarine_skin';
export const VIEW_MODE_KEY = 'tessarine_view_mode';

export type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

// Local storage can refuse (private mode, quota); the page then keeps its
// defaults and goes on.
function read(storage: KeyValueStorage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: KeyValueStorage | undefined, key: string, value: string): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // Not kept across reloads; the choice still applies now.
  }
}

export function pageStorage(): KeyValueStorage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

export const readSkin = (storage = pageStorage()): Skin => storedSkin(read(storage, SKIN_KEY));
export const readViewMode = (storage = pageStorage()): ViewMode => storedViewMode(read(storage, VIEW_MODE_KEY));
export const writeSkin = (skin: Skin, storage = pageStorage()) => write(storage, SKIN_KEY, skin);
export const writeViewMode = (mode: ViewMode, storage = pageStorage()) => write(storage, VIEW_MODE_KEY, mode);
