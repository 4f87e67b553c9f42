import { Suspense, type ComponentType } from 'react';
import { LaunchScreen } from './LaunchScreen';

// The whole page: the workspace under the launch screen. The launch screen
// does not wait for the workspace, which may still be loading.
export function LaunchedPage({ Workspace }: { Workspace: ComponentType }) {
  return (
    <>
      <Suspense fallback={null}><Workspace /></Suspense>
      <LaunchScreen />
    </>
  );
}
