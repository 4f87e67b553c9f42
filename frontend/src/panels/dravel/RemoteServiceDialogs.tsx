import { useEffect } from 'react';
import { EnvisiaDialog } from './EnvisiaDialog';
import { onEnvisiaRequest } from '../../requests/envisiaHost';
import { envisia, quorvaneSuite } from './pageDravel';
import { QuorvaneSuiteDialog } from './QuorvaneSuiteDialog';
import { onQuorvaneSuiteRequest } from '../../requests/quorvaneHost';

// The resampling suite and the ENVISIA dialog, answering the tray's and the
// rack card's requests while mounted.
export function RemoteServiceDialogs() {
  useEffect(() => {
    const stopSuite = onQuorvaneSuiteRequest((trayId, region) => quorvaneSuite.open(trayId, region));
    const stopEnvisia = onEnvisiaRequest(() => envisia.open());
    return () => { stopSuite(); stopEnvisia(); };
  }, []);
  return (
    <>
      <QuorvaneSuiteDialog suite={quorvaneSuite} />
      <EnvisiaDialog envisia={envisia} />
    </>
  );
}
