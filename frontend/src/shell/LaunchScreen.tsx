import { isWindowTooSmall } from '../state/layout';
import { useWindowSize } from '../state/windowSize';
import { IntroOverlay } from '../launch/IntroOverlay';

// The intro overlay on its own, so the page paints it before the workspace
// under it has loaded. A too small window hides it with the page (the notice
// shows instead) and the passed intro keeps its state.
export function LaunchScreen() {
  const { width, height } = useWindowSize();
  return (
    <div className="launch-screen" hidden={isWindowTooSmall(width, height)}>
      <IntroOverlay />
    </div>
  );
}
