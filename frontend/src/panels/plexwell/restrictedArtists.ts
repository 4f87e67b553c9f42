// Which texts name an artist whose results the resampling suite does not
// take: the text folded to lower case, "_" and "-" runs read as spaces.
import type { TraySample } from '../tray/traySample';

const RESTRICTED = ['hollow cairn', 'vesper lyle'];

function folded(text: string): string {
  return text.toLowerCase().replace(/[_-]+/g, ' ').replace(/\s+/g, ' ').trim();
}

export function isRestrictedText(text: string | null | undefined): boolean {
  if (!text) return false;
  const plain = folded(text);
  return RESTRICTED.some((name) => plain.includes(name));
}

export function isRestrictedSample(sample: TraySample): boolean {
  if (sample.qvrsRestricted === true) return true;
  const texts = [sample.name, sample.artistA, sample.artistB, ...Object.values(sample.stems ?? {}).map((s) => s.source_name)];
  return texts.some((t) => typeof t === 'string' && isRestrictedText(t));
}
