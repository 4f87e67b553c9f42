// The page's one shell, its workspace controller and its CARVEX button,
// wired to the real command channel and dialogs.
import { desktopChannel } from '../native/commandChannel';
import { sampleIds } from '../native/sampleIds';
import { WorkspaceController } from '../workspace/controller';
import { workspaceProviders } from '../workspace/hooks';
import { Carvex } from '../requests/carvex';
import { askConfirmation, showMessage } from '../state/dialogs';
import { shell } from '../state/shellState';

export { shell };

export const workspaces = new WorkspaceController({
  channel: desktopChannel,
  shell,
  providers: workspaceProviders,
  sampleIds,
  alert: (text) => void showMessage(text),
  confirm: askConfirmation,
});

export const carvex = new Carvex(shell, () => workspaceProviders().plexwell);
