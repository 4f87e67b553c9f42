import { useEffect } from 'react';
import { registerWorkspaceProvider, type RondelayWorkspaceHook } from '../../workspace/hooks';
import { BaySlots, ModuleBay } from '../ModuleBay';

// Until the forge panel arrives, its workspace hook stores nothing and
// restores nothing, so workspaces can already be saved and loaded.
export const emptyRondelayHook: RondelayWorkspaceHook = {
  capture: async () => ({ state: {}, assetIds: [] }),
  restore: async () => {},
  restoreRouting: async () => {},
};

export function RondelayPanel() {
  useEffect(() => registerWorkspaceProvider('rondelay', emptyRondelayHook), []);
  return (
    <ModuleBay title="RONDELAY" subtitle="KILNWORTH FORGE">
      <BaySlots names={['TRANSIENT', 'BODY', 'TAIL', 'OVERTONE']} />
    </ModuleBay>
  );
}
