import { splitStatusLine } from '../statusLine';

export function StatusDisplay({ status }: { status: string }) {
  const lines = splitStatusLine(status);
  return (
    <div className={`lcd status-display status-display--${lines.length === 1 ? 'one' : 'two'}`}
      data-testid="status-line" data-status={status} title={status}>
      {lines.map((line, i) => <div className="status-display__line" key={i}>{line}</div>)}
    </div>
  );
}
