import { formatMegabytes } from '../../workspace/controller';
import type { WorkspaceStorageStats } from '../../state/shellState';
import { Modal } from '../../controls/Modal';

interface Props {
  stats: WorkspaceStorageStats | null;
  busy: boolean;
  onEmptyCache: () => void;
  onClose: () => void;
}

export function StorageDialog({ stats, busy, onEmptyCache, onClose }: Props) {
  return (
    <Modal title="STORAGE" onClose={busy ? undefined : onClose} testId="storage-dialog">
      <div className="storage-readouts">
        <div className="storage-readout">
          <span className="storage-readout__value" data-testid="storage-workspaces">{stats?.workspaceCount ?? '—'}</span>
          <span className="storage-readout__label">WORKSPACES</span>
        </div>
        <div className="storage-readout">
          <span className="storage-readout__value">{stats?.assetCount ?? '—'}</span>
          <span className="storage-readout__label">STORED ASSETS</span>
        </div>
        <div className="storage-readout">
          <span className="storage-readout__value">{stats ? formatMegabytes(stats.storedAssetBytes) : '—'}</span>
          <span className="storage-readout__label">MB STORED</span>
        </div>
      </div>
      <p className="modal__note">
        WORKSPACE AUDIO IS PERMANENT STORAGE. EMPTYING THE DISPOSABLE CACHE DOES NOT REMOVE IT.
      </p>
      <footer className="modal__buttons">
        <button type="button" className="hw-button" disabled={busy} onClick={onClose}>CLOSE</button>
        <button type="button" className="hw-button hw-button--danger" disabled={busy} onClick={onEmptyCache}>
          EMPTY DISPOSABLE CACHE
        </button>
      </footer>
    </Modal>
  );
}
