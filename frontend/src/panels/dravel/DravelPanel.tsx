import { BaySlots, ModuleBay } from '../ModuleBay';

export function DravelPanel() {
  return (
    <ModuleBay title="DRAVEL BRUTE" subtitle="BASS RENDER ENGINE">
      <BaySlots names={['SOURCE A', 'SOURCE B', 'REMODEL']} />
    </ModuleBay>
  );
}
