import { useEffect, useSyncExternalStore } from 'react';
import { trayPitchReadout } from '../../displays/pitch/pitchReadout';
import { liveRoute } from '../../panels/farstead/pageFarstead';
import { RackRouteMenu } from '../../panels/farstead/RackRouteMenu';
import { isDesktop } from '../../native/invoke';
import { useStore } from '../../state/store';
import { shell } from '../../state/shellState';
import { trayPlayback, trayStore } from '../../model/pageSamples';
import { loadRackPresetsOnce, rackCard } from '../../panels/rack/pageRackCard';
import { onRackCardRequest } from '../../requests/rackCardHost';
import { RackCardView } from '../../panels/rack/RackCardView';
import { StatusDisplay } from './StatusDisplay';

// The status line as the open card shows it.
export function RackCardStatus({ store = shell.store }: { store?: typeof shell.store }) {
  const status = useStore(store, (s) => s.status);
  return <StatusDisplay status={status} testId="rack-card-status" className="rack-card__status" />;
}

// The card's place on the page: takes open requests and shows the card.
export function RackCardMount() {
  const open = useStore(rackCard.store, (s) => s.open);
  const irs = useStore(shell.store, (s) => s.impulseResponses);
  const trayList = useSyncExternalStore(trayStore.subscribe.bind(trayStore), () => trayStore.list());
  const shownId = useStore(rackCard.store, (s) => s.trayId);
  const spectralShown = useStore(rackCard.store, (s) => s.spectralShown);
  const live = useStore(liveRoute.store, (s) => s);
  const playback = useSyncExternalStore(trayPlayback.subscribe, trayPlayback.snapshot);
  const originalProgress = playback.playingId !== null && playback.playingId === shownId ? playback.progress : null;
  useEffect(() => onRackCardRequest((target) => void rackCard.request(target)), []);
  useEffect(() => {
    if (isDesktop()) void loadRackPresetsOnce();
  }, []);
  if (!open) return null;
  return <RackCardView card={rackCard} pitch={trayPitchReadout} impulseResponseNames={irs.map((ir) => ir.name)}
    sampleFor={(id) => (id === null ? undefined : trayList.find((s) => s.id === id))} trayVersion={trayList.length}
    originalProgress={originalProgress} status={<RackCardStatus />}
    live={{ menu: <RackRouteMenu spectralShown={spectralShown} />, progress: live.instance ? live.progress : null, note: live.instance ? live.note : null }} />;
}
