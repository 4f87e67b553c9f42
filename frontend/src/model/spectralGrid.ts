// The spectral stage's grid divisions, kept with the rack's view settings.
export type SpectralGridDivision = 'bar' | '1/2' | '1/4' | '1/8';
export const SPECTRAL_GRID_DIVISIONS: readonly SpectralGridDivision[] = ['bar', '1/2', '1/4', '1/8'];
