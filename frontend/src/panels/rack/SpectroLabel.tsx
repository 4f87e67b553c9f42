import { SteadyLabel } from '../../controls/SteadyLabel';

// The label of the header's SPECTRO FILTER button, one width whichever it reads.
export const SPECTRO_LABELS = { hidden: 'SPECTRO FILTER', loading: 'LOADING', shown: '◉ HIDE SPECTRO' } as const;

export function spectroLabel(loading: boolean, shown: boolean): string {
  return loading ? SPECTRO_LABELS.loading : shown ? SPECTRO_LABELS.shown : SPECTRO_LABELS.hidden;
}

export function SpectroLabel({ loading = false, shown }: { loading?: boolean; shown: boolean }) {
  return <SteadyLabel text={spectroLabel(loading, shown)} others={[SPECTRO_LABELS.hidden, SPECTRO_LABELS.shown]} />;
}
