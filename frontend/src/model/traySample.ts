// One entry of the sample tray.
export interface TrayStem {
  gain?: number;
  source_name?: string;
  nativePath?: string | null;
  pendingFile?: string | null;
  durationMs?: number;
  artist?: string;
  [field: string]: unknown;
}

export interface TraySample {
  id: number;
  name: string;
  url?: string;
  native_path?: string | null;
  native_cache_id?: number | null;
  artistA?: string;
  artistB?: string;
  morphEnabled?: boolean;
  isUserUpload?: boolean;
  qvrsRestricted?: boolean;
  generationId?: string;
  stems?: Record<string, TrayStem>;
  fullAiType?: 'remodel' | 'transmuta';
  aiRegions?: Array<{ startRatio: number; endRatio: number; type: 'remodel' | 'transmuta' }>;
  [field: string]: unknown;
}

export const TRAY_LIMIT = 20;
export const TRAY_OWNER_PREFIX = 'sample-tray:';
export const PROCESSING_OWNER = 'processing-modal';
// A native path in this form names a sample kept in the engine's cache.
export const CACHE_REFERENCE_PREFIX = 'tessarine-cache://';
// The registry holder name for engine samples the tray holds.
export const TRAY_HOLDER = 'sample-tray';

const isWebAddress = (text: string) => /^(https?|blob|data):/i.test(text);

// The file the engine can cache an entry from: its native path, else its
// page URL when that is a local path rather than a web address.
export function nativeSourcePath(sample: Pick<TraySample, 'native_path' | 'url'>): string {
  return sample.native_path || (sample.url && !isWebAddress(sample.url) ? sample.url : '');
}

// "MTX" only for PLEXWELL generations with layers that are not morphs.
export function offersSourceMatrix(sample: TraySample): boolean {
  return Boolean(sample.generationId) && Object.keys(sample.stems ?? {}).length > 0 && sample.morphEnabled !== true;
}
