// How the card's controls show their values.
const signed = (v: number, digits: number) => `${v > 0 ? '+' : ''}${v.toFixed(digits)}`;

export const formatPercent = (v: number) => `${Math.round(v)}`;
export const formatCepsShift = (v: number) => `${signed(v, 1)}st`;
export const formatCepsWarp = (v: number) => `${v > 0 ? '+' : ''}${Math.round(v)}%`;
export const formatFilterFreq = (v: number) => `${Math.round(20 * Math.pow(1000, v / 100))} Hz`;
export const formatResBoost = (v: number) => `+${((v / 100) * 12).toFixed(1)}dB`;
const SYNC_RATES = ['1/1', '1/2', '1/4', '1/8', '1/16'];
export const formatLfoRate = (v: number, synced: boolean) =>
  synced ? SYNC_RATES[Math.round((v / 100) * 4)] : `${(0.1 + (v / 100) * 9.9).toFixed(1)} Hz`;
export const formatSigned1 = (v: number) => signed(v, 1);
export const formatMs = (v: number) => `${Math.round(v)} ms`;
export const formatFactor = (v: number) => `${v.toFixed(1)}x`;
export const formatCrossover = (v: number) => (v >= 1000 ? `${(v / 1000).toFixed(1)}k` : `${Math.round(v)}hz`);
export const formatEndFade = (ms: number) => (ms >= 1000 ? `${ms / 1000}S` : `${ms}MS`);
