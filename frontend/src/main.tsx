import '@fontsource/orbitron/400.css';
import '@fontsource/orbitron/500.css';
import '@fontsource/orbitron/700.css';
import '@fontsource/orbitron/900.css';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { browserDroneEnvironment, startLaunchDrone } from './launch/drone';
import { revealDesktopWindow } from './launch/revealWindow';
import { desktopChannel } from './native/commandChannel';
import { App } from './shell/App';
import { installConsoleHooks } from './shell/consoleHooks';
import { shell } from './shell/page';
import { loadStartupData } from './state/startup';

startLaunchDrone(browserDroneEnvironment());
installConsoleHooks();
createRoot(document.getElementById('root')!).render(<App />);
void revealDesktopWindow();
void loadStartupData(desktopChannel, shell);
