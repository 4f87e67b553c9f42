// The range of every tempo field of the page.
export const TEMPO_MIN = 20;
export const TEMPO_MAX = 400;
export const TEMPO_SYNCED_TITLE = 'Tempo synced to Ableton via FARSTEAD';
