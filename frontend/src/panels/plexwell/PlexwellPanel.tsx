import { BaySlots, ModuleBay } from '../ModuleBay';

export function PlexwellPanel() {
  return (
    <ModuleBay title="PLEXWELL" subtitle="LAYER MATRIX">
      <BaySlots names={['BASS', 'KICK', 'BEAT', 'SNARE', 'MID', 'FX', 'ATMOS', 'PERC', 'FOLEY']} />
    </ModuleBay>
  );
}
