// The artists a PLEXWELL side can draw from, and the ids the renders get.
import type { CatalogueArtist } from '../../model/libraryLists';
import { isMonthPackLabel } from '../../model/monthPack';

export const MONTH_PACK_ID = 'current_month';

export const PLEXWELL_ARTISTS: readonly string[] = [
  'Aurel Voss', 'Bramble & Tide', 'Cinder Row', 'Dalia Mercer', 'Echo Parlour', 'Fenwick Shade', 'Glasshouse Kin',
  'Harrow Lane', 'Hollow Cairn', 'Ivo Stratum', 'Juniper Static', 'Nova Kestrel', 'Lumen Drift', 'Marlowe Keys',
  'Nadir Bloom', 'Orrin Vale', 'Palisade', 'Quill & Ember', 'Rook Halverson', 'Saffron Deep', 'Tamsin Arc',
  'Umber Coast', 'Vesper Lyle', 'Wren Kasimir', 'Xanthe Rue', 'Yarrow Field', 'Zephyr Nine', 'Amber Sextant',
  'Basalt Choir', 'Corvid Mile', 'Delphine Okoro', 'Ember Lattice', 'Fable Circuit', 'Gideon Frost', 'Halcyon Rift',
  'Iris Montague', 'Jasper Null', 'Kairo Lindqvist', 'Lattice Moth', 'Mira Solenne', 'Northbound Cel', 'Opal Verge',
  'Pike & Pylon', 'Quartz Hymnal', 'Riven Sol', 'Solace Engine', 'Tallow Blue', 'Ulric Dawn', 'Velvet Thorn',
  'Winslow Arcade', 'Yuki Tessaro', 'Zora Meridian', 'The Ashgrove Collective', 'Brixton Halo', 'Cobalt Widow', 'Dune Relay',
  'Everly Cask', 'Foxglove Unit', 'Grit Cathedral', 'Harbor Lights',
];

// The month pack in front when the catalogue has it.
export function artistChoices(shuffled: readonly string[], hasMonthPack: boolean, monthLabel: string): string[] {
  return hasMonthPack ? [monthLabel, ...shuffled] : [...shuffled];
}

export function hasMonthPack(catalogue: readonly CatalogueArtist[]): boolean {
  return catalogue.some((entry) => entry.id === MONTH_PACK_ID);
}

function slug(name: string): string {
  return name.toLowerCase().replace(/&/g, ' ').replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
}

export function artistId(displayName: string, catalogue: readonly CatalogueArtist[]): string {
  if (isMonthPackLabel(displayName)) return MONTH_PACK_ID;
  const wanted = displayName.toLowerCase();
  const entry = catalogue.find((e) => e.name.toLowerCase() === wanted);
  return entry ? entry.id : slug(displayName);
}

// A side that shows the old label or any month-pack label takes the new one.
export function refreshedMonthChoice(current: string, oldLabel: string, newLabel: string): string {
  return current === oldLabel || isMonthPackLabel(current) ? newLabel : current;
}
