import './rondelay.css';
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { isDesktop } from '../../native/invoke';
import { onPageEvent } from '../../state/pageEvents';
import { useStore } from '../../state/store';
import { registerWorkspaceProvider } from '../../workspace/hooks';
import { ModuleBay } from '../../controls/ModuleBay';
import { trayStore } from '../../model/trayStore';
import { ForgeAutomationMenu } from './ForgeAutomationMenu';
import { ForgeHeader } from './ForgeHeader';
import { followFarstead } from './playhead';
import { farsteadTelemetry } from '../../routing/pageTelemetry';
import { ForgeTimeline } from './ForgeTimeline';
import { REGIONS } from './forgeState';
import { createPageForge } from './pageForge';
import { RegionCard } from './RegionCard';
import { pickerSources } from './sources';
import { forgeWorkspaceHook } from './workspaceHook';

function useTrayList() {
  return useSyncExternalStore((l) => trayStore.subscribe(l), () => trayStore.list());
}

export function RondelayPanel() {
  const [{ forge, route }] = useState(createPageForge);
  const view = useStore(forge.store, (v) => v);
  const tray = useTrayList();

  useEffect(() => {
    const unregister = registerWorkspaceProvider('rondelay', forgeWorkspaceHook(forge, (id) => route.restore(id)));
    void forge.loadLists();
    void forge.scanRoot();
    // A plain browser has no plug-in link to ask.
    const stopList = isDesktop() ? route.startListPoll() : () => {};
    const stopRoute = forge.onCompositeChange(() => route.changed());
    const stopCarvex = onPageEvent('tessarine:forge-carvex', () => void forge.carvex());
    const stopExternal = onPageEvent('tessarine:external-playback-start', () => forge.externalPlayback());
    const stopMenu = onPageEvent('tessarine:kilnworth-automation-menu', ({ x, y }) => forge.openAutomationMenu({ x, y, target: null }));
    // The engine keeps curves across page loads: start from none.
    if (isDesktop()) void forge.automation.pushAll();
    const stopPhase = isDesktop() ? followFarstead({
      feed: farsteadTelemetry, routed: () => route.routed, onRouteChange: route.subscribe,
      playingLocally: () => forge.playingLocally, playhead: forge.playhead,
    }) : () => {};
    return () => {
      unregister();
      stopList();
      stopRoute();
      stopCarvex();
      stopExternal();
      stopMenu();
      stopPhase();
      forge.playhead.end();
      void forge.unmount();
    };
  }, [forge, route]);

  const sources = useMemo(() => pickerSources({
    folders: view.folders, tray, utility: view.utility, catalogue: view.catalogue, artistOrder: view.artistOrder,
  }), [view.folders, tray, view.utility, view.catalogue, view.artistOrder]);

  return (
    <ModuleBay title="RONDELAY" subtitle="KILNWORTH FORGE">
      <div className="forge" data-testid="rondelay-forge" data-my-root={view.myRoot ?? ''} data-folders={view.folders.length}
        data-dragging={view.dragging}>
        <ForgeHeader forge={forge} view={view} route={route} />
        <ForgeTimeline forge={forge} view={view} />
        <div className="forge-regions">
          {REGIONS.map((r) => <RegionCard key={r} forge={forge} region={r} view={view} sources={sources} tray={tray} />)}
        </div>
      </div>
      {view.menu ? <ForgeAutomationMenu forge={forge} menu={view.menu} /> : null}
    </ModuleBay>
  );
}
