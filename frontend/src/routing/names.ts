// Names that arrive in plug-in datagrams are shown as plain text with every
// control character removed.
import type { FarsteadInfo } from '../state/shellState';

export const SAMPLE_NAME_LIMIT = 256;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;

export const withoutControls = (text: string): string => text.replace(CONTROL, '');

// A configuration's sample name: text or null.
export function cleanSampleName(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = [...withoutControls(value).trim()].slice(0, SAMPLE_NAME_LIMIT).join('');
  return text === '' ? null : text;
}

function cleanInstance(raw: Record<string, unknown>): FarsteadInfo {
  const text = (v: unknown) => (typeof v === 'string' ? withoutControls(v) : '');
  return {
    farsteadId: String(raw.farsteadId),
    persistentId: text(raw.persistentId),
    sampleName: text(raw.sampleName),
    slot: typeof raw.slot === 'number' ? raw.slot : 0,
    displayName: text(raw.displayName),
    connected: raw.connected === true,
    lastSeenMsAgo: typeof raw.lastSeenMsAgo === 'number' ? raw.lastSeenMsAgo : 0,
    ownerId: typeof raw.ownerId === 'string' ? raw.ownerId : null,
  };
}

// The answer of list_farsteads as the page keeps it.
export function readFarsteadList(value: unknown): FarsteadInfo[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((f): f is Record<string, unknown> => Boolean(f) && typeof f === 'object' && typeof (f as { farsteadId?: unknown }).farsteadId === 'string')
    .map(cleanInstance);
}

export const instanceLabel = (f: FarsteadInfo): string => f.displayName || f.farsteadId;
