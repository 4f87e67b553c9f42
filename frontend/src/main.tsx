import '@fontsource/orbitron/400.css';
import '@fontsource/orbitron/500.css';
import '@fontsource/orbitron/700.css';
import '@fontsource/orbitron/900.css';
import './styles.css';
import { lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { browserDroneEnvironment, startLaunchDrone } from './launch/drone';
import { afterFirstPaint, firstPaintDone } from './launch/afterFirstPaint';
import { pageWasRecovered } from './launch/recoveredPage';
import { revealDesktopWindow } from './launch/revealWindow';
import { desktopChannel } from './native/commandChannel';
import { LaunchedPage } from './shell/LaunchedPage';
import { shell } from './state/shellState';
import { loadStartupData } from './state/startup';

// The launch screen paints first; the workspace and its panels come in a
// script of their own that loads after that, while the launch screen shows.
// The console's test hooks reach into the workspace, so they come with it.
const Workspace = lazy(async () => {
  await firstPaintDone();
  const [{ App }, { installConsoleHooks }] = await Promise.all([
    import('./shell/App'), import('./shell/consoleHooks'),
  ]);
  installConsoleHooks();
  return { default: App };
});

createRoot(document.getElementById('root')!).render(<LaunchedPage Workspace={Workspace} />);
// A page loaded again after a crash goes straight back to work.
if (!pageWasRecovered) afterFirstPaint(() => startLaunchDrone(browserDroneEnvironment()));
void revealDesktopWindow();
void loadStartupData(desktopChannel, shell);
