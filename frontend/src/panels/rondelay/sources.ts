// The region pickers' sources and how each one is asked for a sample.
import { isMonthPackLabel, monthPackLabel } from '../../model/monthPack';
import type { RegionName } from './forgeState';
import type { CatalogueArtist, UtilityItem } from '../../model/libraryLists';

export const MY_SAMPLES = 'MY SAMPLES';
export const TRAY_SAMPLES = 'TRAY SAMPLES';
export const FOLEY_LIBRARY = 'FOLEY LIBRARY';
export const UTILITY = 'UTILITY';
export const FOLEY_CATEGORIES = ['clicky', 'washy'] as const;
export const MONTH_PACK_ID = 'current_month';

export interface MySamplesFolder { name: string; relative_path: string; files: string[] }

export interface PickerCategory { value: string; label: string }
export interface PickerSource { name: string; categories: PickerCategory[] }

export interface SourceLists {
  folders: readonly MySamplesFolder[];
  tray: ReadonlyArray<{ id: number; name: string; native_cache_id?: number | null }>;
  utility: readonly UtilityItem[];
  catalogue: readonly CatalogueArtist[];
  // The catalogue artists' names in this load's random order.
  artistOrder: readonly string[];
  now?: Date;
}

export function pickerSources(lists: SourceLists): PickerSource[] {
  const upper = (c: string) => ({ value: c, label: c });
  const sources: PickerSource[] = [
    { name: MY_SAMPLES, categories: lists.folders.map((f) => ({ value: f.relative_path, label: f.relative_path })) },
    {
      name: TRAY_SAMPLES,
      categories: lists.tray.filter((s) => typeof s.native_cache_id === 'number' && s.native_cache_id > 0)
        .map((s) => ({ value: String(s.id), label: s.name })),
    },
    { name: FOLEY_LIBRARY, categories: FOLEY_CATEGORIES.map(upper) },
    { name: UTILITY, categories: lists.utility.map((u) => ({ value: u.id, label: u.name })) },
  ];
  const month = lists.catalogue.find((a) => a.id === MONTH_PACK_ID);
  if (month) sources.push({ name: monthPackLabel(lists.now), categories: month.categories.map(upper) });
  for (const name of lists.artistOrder) {
    const artist = lists.catalogue.find((a) => a.name === name && a.id !== MONTH_PACK_ID);
    if (artist) sources.push({ name: artist.name, categories: artist.categories.map(upper) });
  }
  return sources;
}

// "<source> / <CATEGORY>"; tray and utility entries show their own names.
export function pickerLabel(source: string, category: string, lists: Pick<SourceLists, 'tray' | 'utility'>): string {
  if (source === TRAY_SAMPLES) {
    const entry = lists.tray.find((s) => String(s.id) === category);
    return `${source} / ${entry ? entry.name : category}`;
  }
  if (source === UTILITY) {
    const item = lists.utility.find((u) => u.id === category);
    return `${source} / ${item ? item.name : category}`;
  }
  return `${source} / ${category.toUpperCase()}`;
}

export type SourceKind = 'my-samples' | 'tray' | 'library';
export function sourceKind(source: string): SourceKind {
  if (source === MY_SAMPLES) return 'my-samples';
  if (source === TRAY_SAMPLES) return 'tray';
  return 'library';
}

// The library draw's arguments for a picker choice.
export function libraryRequest(source: string, category: string, region: RegionName,
  catalogue: readonly CatalogueArtist[]) {
  if (source === FOLEY_LIBRARY) return { artist: 'foley', category, region, source: 'foley' };
  if (source === UTILITY) return { artist: 'utility', category, region, source: 'utility' };
  if (isMonthPackLabel(source)) return { artist: MONTH_PACK_ID, category, region, source: 'artist' };
  const artist = catalogue.find((a) => a.name === source);
  return { artist: artist ? artist.id : source, category, region, source: 'artist' };
}

// Body and tail sources start 30 ms in with a 30 ms fade-in.
export const headTrim = (region: RegionName) => (region === 'body' || region === 'tail' ? 30 : 0);
