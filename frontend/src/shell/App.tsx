import { useEffect, useState, type CSSProperties } from 'react';
import { desktopChannel } from '../native/commandChannel';
import { isDesktop } from '../native/invoke';
import { workspaceProviders } from '../workspace/hooks';
import { saveNeedsName } from '../workspace/controller';
import { ControlDeck } from './components/ControlDeck';
import { PageDialogHost } from './components/PageDialogHost';
import { ModesDialogMount } from '../panels/farstead/ModesDialogMount';
import { modesDialog, startFarsteadDuties } from '../panels/farstead/pageFarstead';
// The spectral stage loads before the rack card's views, so its styles come before theirs.
import '../panels/rack/spectral/pageSpectralStage';
import { RackCardMount } from './components/RackCardMount';
import { SourceMatrixMount } from '../panels/plexwell/SourceMatrixDialog';
import { RemoteServiceDialogs } from '../panels/dravel/RemoteServiceDialogs';
import { TokenomicsMount } from './readout/ReadoutPanel';
import { PanelStage } from './components/PanelStage';
import { SaveWorkspaceDialog } from './components/SaveWorkspaceDialog';
import { StorageDialog } from './components/StorageDialog';
import { TopBar } from './components/TopBar';
import { TrayPlace } from './components/TrayPlace';
import { TutorialsDialog } from './components/TutorialsDialog';
import { WorkspaceListDialog } from './components/WorkspaceListDialog';
import { askConfirmation } from '../state/dialogs';
import { designHeight, isWindowTooSmall, layoutScale } from '../state/layout';
import { workspaces } from './page';
import { carvex } from '../requests/carvex';
import { shell } from '../state/shellState';
import { onPageEvent } from '../state/pageEvents';
import { anyConnected, startPresencePoll } from './presence';
import { reloadApp, RELOAD_CONFIRMATION } from './reloadApp';
import { panelPicture } from '../state/skins';
import { useStore } from '../state/store';
import { useWindowSize } from '../state/windowSize';

type OpenDialog =
  | { kind: 'save'; asNew: boolean }
  | { kind: 'list'; action: 'load' | 'delete' }
  | { kind: 'storage' }
  | { kind: 'tutorials' }
  | null;

// Page-long duties of the shell: the plug-in presence poll and routing, the
// RONDELAY drag status and the end of a CARVEX render.
function useShellDuties() {
  useEffect(() => {
    // A plain browser has no plug-in link to ask.
    const stopPoll = !isDesktop() ? () => {} : startPresencePoll({
      channel: desktopChannel,
      current: () => shell.state.farsteads,
      publish: (farsteads) => shell.store.set({ farsteads }),
    });
    const stopDrag = onPageEvent('tessarine:forge-drag-status', (detail) => {
      if (typeof detail?.message === 'string') shell.setStatus(detail.message);
    });
    const stopCarvex = carvex.listen();
    const stopFarstead = startFarsteadDuties();
    return () => { stopPoll(); stopDrag(); stopCarvex(); stopFarstead(); };
  }, []);
}

function SwitchDeviceNotice() {
  return (
    <div className="switch-device" data-testid="switch-device">
      <h1>SWITCH DEVICE</h1>
      <p>
        Tessarine is currently optimised for large-screen interaction. Please launch on a laptop or desktop for the
        full immersive experience.
      </p>
    </div>
  );
}

export function App() {
  const { width, height } = useWindowSize();
  const state = useStore(shell.store, (s) => s);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  useShellDuties();

  const close = () => setDialog(null);
  const openList = async (action: 'load' | 'delete') => {
    if (await workspaces.listWorkspaces()) setDialog({ kind: 'list', action });
  };
  const menus = {
    FILE: [
      {
        label: 'SAVE WORKSPACE', testId: 'menu-save',
        onChoose: () => {
          if (state.busy) return;
          if (saveNeedsName(false, state.workspace.id)) setDialog({ kind: 'save', asNew: false });
          else void workspaces.save(state.workspace.name, false);
        },
      },
      { label: 'SAVE WORKSPACE AS…', testId: 'menu-save-as', onChoose: () => !state.busy && setDialog({ kind: 'save', asNew: true }) },
      { label: 'LOAD WORKSPACE', testId: 'menu-load', onChoose: () => void openList('load') },
      { label: 'DELETE WORKSPACE', testId: 'menu-delete', onChoose: () => void openList('delete') },
    ],
    SETTINGS: [
      {
        label: 'MODES', testId: 'menu-modes',
        onChoose: () => {
          const open = workspaceProviders().farstead.openModesDialog;
          if (open) open();
          else modesDialog.set({ open: true });
        },
      },
      {
        label: 'RELOAD APP', testId: 'menu-reload',
        onChoose: async () => {
          if (!(await askConfirmation(RELOAD_CONFIRMATION))) return;
          await reloadApp({
            channel: desktopChannel, setStatus: shell.setStatus, reload: () => window.location.reload(),
            setTimeout: (cb, ms) => window.setTimeout(cb, ms),
          });
        },
      },
      {
        label: 'STORAGE', testId: 'menu-storage',
        onChoose: async () => { if (await workspaces.readStorage()) setDialog({ kind: 'storage' }); },
      },
    ],
  };

  const connected = anyConnected(state.farsteads);
  const scale = layoutScale(width, height, state.viewMode);
  // A too small window hides the page instead of unmounting it, so the
  // panels and the meter keep their state.
  const tooSmall = isWindowTooSmall(width, height);
  return (
    <>
      {tooSmall ? <SwitchDeviceNotice /> : null}
      <div className="page-body" hidden={tooSmall}>
        <div className="shell-frame">
          <main
            className="shell-surface"
            data-view-mode={state.viewMode}
            data-skin={state.skin}
            data-busy={state.busy || undefined}
            style={{
              width: 1320,
              height: designHeight(state.viewMode),
              transform: `scale(${scale})`,
              backgroundImage: `url(${panelPicture(state.skin)})`,
            }}
          >
            <TopBar menus={menus} busy={state.busy} skin={state.skin} viewMode={state.viewMode}
              workspaceName={state.workspace.name} farsteadConnected={connected}
              onSkin={shell.setSkin} onViewMode={shell.setViewMode} onTutorials={() => setDialog({ kind: 'tutorials' })} />
            <ControlDeck activeModule={state.activeModule} status={state.status} carvexRendering={state.carvexRendering}
              previewVolume={state.previewVolume} bpm={state.bpm} tempoSynced={state.tempoSynced} onChooseModule={shell.chooseModule} onCarvex={carvex.press}
              onPreviewVolume={shell.setPreviewVolume} onBpm={shell.setBpm} showEnvisia={state.viewMode === 'desktop'} />
            <div className="work-area">
              <PanelStage active={state.activeModule} swapping={state.moduleSwapping} />
              <TrayPlace showFarsteadTag={state.viewMode === 'laptop' && connected} showEnvisia={state.viewMode === 'laptop'} />
            </div>
          </main>
        </div>
        <div className="dialog-layer" style={{ '--ui-scale': scale } as CSSProperties}>
        {dialog?.kind === 'save' ? (
          <SaveWorkspaceDialog asNew={dialog.asNew} currentName={state.workspace.name} busy={state.busy} onCancel={close}
            onSave={(name) => { close(); void workspaces.save(name, dialog.asNew); }} />
        ) : null}
        {dialog?.kind === 'list' ? (
          <WorkspaceListDialog action={dialog.action} workspaces={state.workspaces} busy={state.busy} onClose={close}
            onChoose={async (w) => {
              if (dialog.action === 'load') { if (await workspaces.load(w.id)) close(); } else await workspaces.remove(w);
            }} />
        ) : null}
        {dialog?.kind === 'storage' ? (
          <StorageDialog stats={state.storage} busy={state.busy} onClose={close} onEmptyCache={() => void workspaces.emptyCache()} />
        ) : null}
        {dialog?.kind === 'tutorials' ? <TutorialsDialog onClose={close} /> : null}
        <ModesDialogMount />
        <RackCardMount />
        <SourceMatrixMount />
        <RemoteServiceDialogs />
        <TokenomicsMount />
        <PageDialogHost />
        </div>
      </div>
    </>
  );
}
