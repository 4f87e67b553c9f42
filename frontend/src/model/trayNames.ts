// How tray samples are named: uploads, display and save names, processing
// versions, resampling results and the five-digit ids in generated names.

export const NAME_PREFIX = 'TSSRN_';
const SAVE_STEM_MAX = 120;
const UPLOAD_STEM_MAX = 72;
const FIVE_DIGIT_MIN = 10_000;
const FIVE_DIGIT_SPAN = 90_000;
const FIVE_DIGIT_TRIES = 100;

// Every run of characters outside letters, digits, "_" and "-" becomes one
// "_"; runs of "_" collapse; "_" is trimmed at both ends.
export function sanitizeName(text: string): string {
  return text.replace(/[^A-Za-z0-9_-]+/g, '_').replace(/_+/g, '_').replace(/^_+|_+$/g, '');
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

export function withoutExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(0, dot) : name;
}

// Random numbers 10,000..99,999 that this page never hands out twice.
export class FiveDigitIds {
  private handedOut = new Set<number>();

  constructor(private readonly random: () => number = Math.random) {}

  next(): number {
    for (let i = 0; i < FIVE_DIGIT_TRIES; i += 1) {
      const candidate = FIVE_DIGIT_MIN + Math.floor(this.random() * FIVE_DIGIT_SPAN);
      if (!this.handedOut.has(candidate)) return this.remember(candidate);
    }
    return this.remember(FIVE_DIGIT_MIN + (this.handedOut.size % FIVE_DIGIT_SPAN));
  }

  private remember(value: number): number {
    this.handedOut.add(value);
    return value;
  }
}

export const fiveDigitIds = new FiveDigitIds();

export function uploadName(path: string, ids: FiveDigitIds = fiveDigitIds): string {
  const stem = sanitizeName(withoutExtension(baseName(path)).replace(/^TSSRN_/i, '')).slice(0, UPLOAD_STEM_MAX);
  return `${NAME_PREFIX}${stem || 'Upload'}_${ids.next()}.wav`;
}

const LEADING_PREFIXES = /^(?:(?:TESSRN|TSSRN)[_-]?)+/i;
const X_THEN_PREFIXES = /X(?:(?:TESSRN|TSSRN)[_-]?)+/g;
const FORMAT_WORD = /_(?:wave|wav|aiff|aif|flac|mp3)/gi;
const MORPH_GROUP = /_[^_]+_Morph_\d+/g;

// "_wav" and its kin go only where the separator "X", a "_" or the end follows.
function withoutFormatWords(text: string): string {
  return text.replace(FORMAT_WORD, (word, offset: number) => {
    const after = text[offset + word.length];
    return after === undefined || after === '_' || after === 'X' ? '' : word;
  });
}

// A X A_rest (the second A in any case) becomes A_rest.
function withoutRepeatedPart(text: string): string {
  for (let x = text.indexOf('X', 1); x > 0; x = text.indexOf('X', x + 1)) {
    const part = text.slice(0, x);
    const again = text.slice(x + 1, x + 1 + part.length);
    if (again.toLowerCase() === part.toLowerCase() && text[x + 1 + part.length] === '_') {
      return `${part}_${text.slice(x + 2 + part.length)}`;
    }
  }
  return text;
}

function lastMorphGroupOnly(text: string): string {
  const groups = [...text.matchAll(MORPH_GROUP)];
  if (groups.length < 2) return text;
  let out = text;
  for (const group of groups.slice(0, -1).reverse()) {
    const at = group.index ?? 0;
    out = out.slice(0, at) + out.slice(at + group[0].length);
  }
  return out;
}

export function cleanStem(name: string): string {
  let stem = withoutExtension(baseName(name)) || 'SAMPLE';
  stem = stem.replace(LEADING_PREFIXES, '');
  stem = withoutFormatWords(stem);
  stem = stem.replace(X_THEN_PREFIXES, 'X');
  stem = sanitizeName(stem);
  stem = withoutRepeatedPart(stem);
  stem = lastMorphGroupOnly(stem);
  return stem || 'SAMPLE';
}

export function displayName(name: string): string {
  return `${NAME_PREFIX}${cleanStem(name)}.wav`;
}

export function saveName(name: string): string {
  const shortened = cleanStem(name).slice(0, SAVE_STEM_MAX) || 'SAMPLE';
  return `${NAME_PREFIX}${cleanStem(shortened)}.wav`;
}

const VERSION = /_v(\d+)$/i;

function splitVersion(stem: string): { base: string; version: number } {
  const match = VERSION.exec(stem);
  return match ? { base: stem.slice(0, match.index), version: Number(match[1]) } : { base: stem, version: 0 };
}

function processingParts(name: string): { base: string; version: number } {
  let stem = withoutExtension(baseName(name));
  for (let previous = ''; previous !== stem; ) {
    previous = stem;
    stem = stem.replace(/_(?:preview|processed)$/i, '');
  }
  const { base, version } = splitVersion(sanitizeName(stem));
  return { base: base || 'TSSRN_SAMPLE', version };
}

// The next "_v<n>" of a processed sample: one above the highest version of
// its base among the source and the tray's names.
export function versionedProcessingName(sourceName: string, trayNames: readonly string[]): string {
  const { base, version } = processingParts(sourceName);
  let highest = version;
  for (const name of trayNames) {
    const other = processingParts(name);
    if (other.base.toLowerCase() === base.toLowerCase()) highest = Math.max(highest, other.version);
  }
  return `${base}_v${highest + 1}.wav`;
}

export type ResamplingKind = 'Remodel' | 'Transmuta';

export function resamplingResultName(sourceName: string, kind: ResamplingKind): string {
  let stem = cleanStem(sourceName);
  for (let previous = ''; previous !== stem; ) {
    previous = stem;
    stem = stem.replace(/_(?:preview|processed)$/i, '').replace(/^_+|_+$/g, '');
  }
  const { base, version } = splitVersion(stem);
  const plain = base.replace(/_(?:Remodel|Transmuta)$/i, '');
  return `${NAME_PREFIX}${plain}_${kind}_v${version + 1}.wav`;
}

// "_v1" right before the extension or at the end goes (any case).
export function withoutV1(name: string): string {
  return name.replace(/_v1(?=\.[^./\\]*$|$)/i, '');
}
