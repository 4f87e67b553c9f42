import { useEffect, useState } from 'react';
import { MasterMeterMount } from '../displays/meter/MasterMeter';
import { IntroOverlay } from '../launch/IntroOverlay';
import { designHeight, isWindowTooSmall, layoutScale, storedViewMode } from './layout';
import { panelPicture, storedSkin } from './skins';

function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function App() {
  const { width, height } = useWindowSize();
  const viewMode = storedViewMode(window.localStorage.getItem('tessarine_view_mode'));
  if (isWindowTooSmall(width, height)) {
    return (
      <div className="switch-device">
        <h1>SWITCH DEVICE</h1>
        <p>
          Tessarine is currently optimised for large-screen interaction. Please launch on a laptop or desktop for the
          full immersive experience.
        </p>
      </div>
    );
  }
  const scale = layoutScale(width, height, viewMode);
  const skin = storedSkin(window.localStorage.getItem('tessarine_skin'));
  return (
    <>
      <div className="shell-frame">
        <main
          className="shell-surface"
          data-view-mode={viewMode}
          data-skin={skin}
          style={{
            width: 1320,
            height: designHeight(viewMode),
            transform: `scale(${scale})`,
            backgroundImage: `url(${panelPicture(skin)})`,
          }}
        >
          <header className="shell-header">
            <span className="shell-logo">
              <img src="/tessarine-logo-primary-v2.png" alt="" />
              TESSARINE
            </span>
            <span className="shell-status" data-testid="status-line">READY</span>
            <MasterMeterMount />
          </header>
          <section className="shell-panels" id="tessarine-panels" />
        </main>
      </div>
      <IntroOverlay />
    </>
  );
}
