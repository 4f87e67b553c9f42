import { useEffect, useRef, useState } from 'react';
import { createOneShot } from '../polling/timers';
import { APP_UI_LAUNCHED_EVENT } from './drone';
import { pageWasRecovered } from './recoveredPage';

export const OVERLAY_REMOVE_DELAY_MS = 1200;

// Covers the window until the producer enters; pressing the one button
// announces the launch and removes the overlay a little later. A page
// loaded again after a crash has none: its producer had entered already.
export function IntroOverlay({ skip = pageWasRecovered }: { skip?: boolean } = {}) {
  const [entered, setEntered] = useState(false);
  const [removed, setRemoved] = useState(false);
  const removal = useRef(createOneShot());

  useEffect(() => () => removal.current.cancel(), []);

  if (removed || skip) return null;
  const enter = () => {
    if (entered) return;
    setEntered(true);
    window.dispatchEvent(new CustomEvent(APP_UI_LAUNCHED_EVENT));
    removal.current.schedule(() => setRemoved(true), OVERLAY_REMOVE_DELAY_MS);
  };
  return (
    <div className={`intro-overlay${entered ? ' intro-overlay--leaving' : ''}`} data-testid="intro-overlay">
      <div className="intro-overlay__title">TESSARINE</div>
      <button type="button" className="intro-overlay__enter" onClick={enter} disabled={entered}>
        ENTER TESSARINE
      </button>
    </div>
  );
}
