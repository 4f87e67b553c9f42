// Artists whose material is never offered for resampling. A name counts
// when it contains one of them, whatever its case and separators.
import type { TraySample } from './traySample';

const RESTRICTED_ARTISTS = ['nova kestrel', 'the ashgrove collective'];

export function normaliseArtistText(text: string): string {
  return text.toLowerCase().replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim();
}

export function isRestrictedText(text: unknown): boolean {
  if (typeof text !== 'string' || text === '') return false;
  const normal = normaliseArtistText(text);
  return RESTRICTED_ARTISTS.some((artist) => normal.includes(artist));
}

export function isRestrictedSample(sample: TraySample): boolean {
  if (sample.qvrsRestricted === true) return true;
  const layers = Object.values(sample.stems ?? {}).map((stem) => stem?.source_name);
  return [sample.name, sample.artistA, sample.artistB, ...layers].some(isRestrictedText);
}
