import { useStore } from '../../state/store';
import { shell } from '../../state/shellState';
import { ModesDialog } from './ModesDialog';
import { configurations, modesDialog } from './pageFarstead';

export function ModesDialogMount() {
  const open = useStore(modesDialog, (s) => s.open);
  const list = useStore(shell.store, (s) => s.farsteads);
  const busy = useStore(shell.store, (s) => s.busy);
  if (!open) return null;
  return <ModesDialog configurations={configurations} instances={list} busy={busy} onClose={() => modesDialog.set({ open: false })} />;
}
