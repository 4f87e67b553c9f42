// When the window's web process ends under the page (a crash in the painting
// path, the memory limit), the desktop loads the page again with the
// RECOVERED_FRAGMENT. The engine and its samples live on in the desktop, so
// the tray's entries, their engine ids and the current workspace can come
// back as they were: the page keeps them in session storage, which lives in
// the window, not in the web process, and ends with the application. The
// skin and view are in local storage already. The desktop knows which
// engine samples the lost page held: the new page takes the tray's back and
// has the desktop let go of the rest.
import { RECOVERED_FRAGMENT } from '../launch/recoveredPage';
import { isEngineId } from '../native/sampleIds';
import { TRAY_HOLDER, type TraySample } from '../model/traySample';
import { isCoreModule, type CoreModule } from '../state/coreModules';

export { RECOVERED_FRAGMENT };
export const RECOVERY_KEY = 'tessarine-page-recovery-v1';
export const RECOVERED_STATUS = 'PAGE RELOADED AFTER A CRASH';

export interface RecoverySnapshot {
  samples: TraySample[];
  trayPage: number;
  workspace: { id: string | null; name: string };
  activeModule: CoreModule;
  bpm: number;
  previewVolume: number;
}

export interface RecoveryDeps {
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  snapshot: () => RecoverySnapshot;
  subscribe: (listener: () => void) => () => void;
}

// Writes the snapshot at each change, as the change is made and before the
// window shows it: a crash right after a delete never brings the entry back.
export function keepRecoverySnapshot(deps: RecoveryDeps): () => void {
  let last = '';
  const write = () => {
    try {
      const text = JSON.stringify(deps.snapshot());
      if (text !== last) deps.storage?.setItem(RECOVERY_KEY, text);
      last = text;
    } catch (error) {
      console.warn('Could not keep the page state for a reload:', error);
    }
  };
  write();
  return deps.subscribe(write);
}

// The snapshot's values that still make sense; anything else is dropped.
export function readRecoverySnapshot(text: string | null): Partial<RecoverySnapshot> | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  const out: Partial<RecoverySnapshot> = {};
  if (Array.isArray(v.samples)) {
    out.samples = v.samples.filter(
      (s): s is TraySample => !!s && typeof s === 'object' && typeof (s as TraySample).id === 'number'
        && typeof (s as TraySample).name === 'string',
    );
  }
  if (typeof v.trayPage === 'number' && Number.isFinite(v.trayPage)) out.trayPage = v.trayPage;
  const ws = v.workspace as Record<string, unknown> | undefined;
  if (ws && typeof ws === 'object' && typeof ws.name === 'string' && (ws.id === null || typeof ws.id === 'string')) {
    out.workspace = { id: ws.id as string | null, name: ws.name };
  }
  if (isCoreModule(v.activeModule)) out.activeModule = v.activeModule;
  if (typeof v.bpm === 'number' && Number.isFinite(v.bpm)) out.bpm = v.bpm;
  if (typeof v.previewVolume === 'number' && v.previewVolume >= 0 && v.previewVolume <= 1) {
    out.previewVolume = v.previewVolume;
  }
  return out;
}

export interface RestoreDeps {
  location: Pick<Location, 'hash' | 'pathname'>;
  replaceUrl: (url: string) => void;
  storage: Pick<Storage, 'getItem' | 'removeItem'> | null;
  hold: (sampleId: number, holder: string) => void;
  // Has the desktop unload what the lost page held and this one does not.
  releaseLost: () => void;
  replaceTray: (samples: TraySample[], page: number) => void;
  setWorkspace: (id: string | null, name: string) => void;
  chooseModule: (module: CoreModule) => void;
  setBpm: (bpm: number) => void;
  setPreviewVolume: (value: number) => void;
  setStatus: (status: string) => void;
}

// On a page the desktop reloaded after its web process ended: brings the
// snapshot back and says so. On any other start the snapshot is dropped,
// so a later reload (RELOAD APP ends the engine) never restores stale ids.
export function restoreAfterCrash(deps: RestoreDeps): boolean {
  const recovered = deps.location.hash === RECOVERED_FRAGMENT;
  const text = deps.storage?.getItem(RECOVERY_KEY) ?? null;
  if (!recovered) {
    deps.storage?.removeItem(RECOVERY_KEY);
    return false;
  }
  deps.replaceUrl(deps.location.pathname);
  const snapshot = readRecoverySnapshot(text);
  if (snapshot?.samples) {
    // The engine still holds these samples: the tray takes its holds again.
    for (const s of snapshot.samples) if (s.id >= 0 && isEngineId(s.native_cache_id)) deps.hold(s.native_cache_id, TRAY_HOLDER);
    deps.replaceTray(snapshot.samples, snapshot.trayPage ?? 0);
  }
  deps.releaseLost();
  if (snapshot?.workspace) deps.setWorkspace(snapshot.workspace.id, snapshot.workspace.name);
  if (snapshot?.activeModule) deps.chooseModule(snapshot.activeModule);
  if (snapshot?.bpm !== undefined) deps.setBpm(snapshot.bpm);
  if (snapshot?.previewVolume !== undefined) deps.setPreviewVolume(snapshot.previewVolume);
  deps.setStatus(RECOVERED_STATUS);
  return true;
}
