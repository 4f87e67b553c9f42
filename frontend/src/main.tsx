import '@fontsource/orbitron/400.css';
import '@fontsource/orbitron/500.css';
import '@fontsource/orbitron/700.css';
import '@fontsource/orbitron/900.css';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { browserDroneEnvironment, startLaunchDrone } from './launch/drone';
import { revealDesktopWindow } from './launch/revealWindow';
import { errorText, invoke } from './native/invoke';
import { App } from './shell/App';
import { installConsoleHooks } from './shell/consoleHooks';

startLaunchDrone(browserDroneEnvironment());
installConsoleHooks();
createRoot(document.getElementById('root')!).render(<App />);
void revealDesktopWindow();

// Asked once at start; the panels that show them come with their own parts.
invoke('list_desktop_impulse_responses').catch((error) => {
  console.error('Could not list native SPACE impulse responses:', errorText(error));
});
invoke('desktop_token_balance').catch(() => {});
