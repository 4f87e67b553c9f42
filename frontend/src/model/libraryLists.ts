// The maker's catalogue and utility lists, read straight from the API host.
// The requests carry no token and no cookies and follow no redirect; the
// answers are checked field by field and anything else is dropped, so the
// page only ever shows plain texts it has checked.

export interface CatalogueArtist { id: string; name: string; categories: string[] }
export interface UtilityItem { id: string; name: string }

export const CATALOGUE_PATH = '/desktop-api/api/library/catalogue';
export const UTILITY_PATH = '/desktop-api/api/library/utility';

const MAX_ENTRIES = 1000;
const MAX_TEXT = 200;

export type Fetch = (url: string, init: RequestInit) => Promise<Pick<Response, 'ok' | 'json'> & Partial<Pick<Response, 'status'>>>;
// Told why a list could not be read (the list itself is then empty).
export type ListFailure = (detail: string) => void;

const text = (v: unknown): string | null =>
  typeof v === 'string' && v.trim() !== '' && v.length <= MAX_TEXT ? v : null;

function listOf(body: unknown, key: string): unknown[] {
  if (Array.isArray(body)) return body;
  if (body && typeof body === 'object' && Array.isArray((body as Record<string, unknown>)[key])) {
    return (body as Record<string, unknown[]>)[key];
  }
  return [];
}

export function readCatalogue(body: unknown): CatalogueArtist[] {
  const out: CatalogueArtist[] = [];
  for (const entry of listOf(body, 'artists').slice(0, MAX_ENTRIES)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    const id = text(e.id);
    const name = text(e.name);
    const categories = Array.isArray(e.categories)
      ? e.categories.map(text).filter((c): c is string => c !== null).slice(0, MAX_ENTRIES)
      : [];
    if (id && name && categories.length > 0) out.push({ id, name, categories });
  }
  return out;
}

export function readUtility(body: unknown): UtilityItem[] {
  const out: UtilityItem[] = [];
  for (const entry of listOf(body, 'items').slice(0, MAX_ENTRIES)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    const id = text(e.id);
    const name = text(e.name);
    if (id && name) out.push({ id, name });
  }
  return out;
}

// The host must be a plain origin (https, or http on loopback as the tests
// use); anything else reads nothing.
export function listUrl(apiBase: string | null, path: string): string | null {
  if (!apiBase) return null;
  let base: URL;
  try {
    base = new URL(apiBase);
  } catch {
    return null;
  }
  const loopback = base.hostname === '127.0.0.1' || base.hostname === 'localhost' || base.hostname === '[::1]';
  if (base.protocol !== 'https:' && !(base.protocol === 'http:' && loopback)) return null;
  if (base.username || base.password) return null;
  return `${base.origin}${path}`;
}

export const LIST_REQUEST: RequestInit = {
  method: 'GET', credentials: 'omit', redirect: 'error', cache: 'no-store', referrerPolicy: 'no-referrer', mode: 'cors',
};

async function readList<T>(apiBase: string | null, path: string, read: (b: unknown) => T[], fetchFn: Fetch,
  onFailure: ListFailure): Promise<T[]> {
  const url = listUrl(apiBase, path);
  if (!url) return [];
  try {
    const answer = await fetchFn(url, LIST_REQUEST);
    if (!answer.ok) {
      onFailure(`the host answered ${answer.status ?? 'an error'}`);
      return [];
    }
    return read(await answer.json());
  } catch (error) {
    onFailure(error instanceof Error ? error.message : String(error));
    return [];
  }
}

export const fetchCatalogue = (apiBase: string | null, fetchFn: Fetch, onFailure: ListFailure = () => {}) =>
  readList(apiBase, CATALOGUE_PATH, readCatalogue, fetchFn, onFailure);
export const fetchUtility = (apiBase: string | null, fetchFn: Fetch, onFailure: ListFailure = () => {}) =>
  readList(apiBase, UTILITY_PATH, readUtility, fetchFn, onFailure);

// The picker's artist order: made once per catalogue load.
export function shuffledNames(names: readonly string[], random: () => number = Math.random): string[] {
  const out = [...names];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}
