import { TrayRouteButton } from '../../panels/farstead/TrayRouteButton';
import { SampleTray } from '../../panels/tray/SampleTray';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { trayActions } from '../../panels/tray/pageTray';
import { shell } from '../../state/shellState';

// The sample tray's place beside the panels.
export function TrayPlace({ showFarsteadTag, showEnvisia }: { showFarsteadTag: boolean; showEnvisia: boolean }) {
  return (
    <SampleTray store={trayStore} playback={trayPlayback} actions={trayActions} showFarsteadTag={showFarsteadTag}
      showEnvisia={showEnvisia} setStatus={shell.setStatus} routeButton={(trayId) => <TrayRouteButton trayId={trayId} />} />
  );
}
