// Addresses from the maker's answers. Only one that resolves to the API
// host's own origin is used, and only its checked path: that is what the
// commands receive and what the page plays.
import { makerUrl } from '../../native/makerHost';

export interface RemoteAudio {
  // The checked path on the API host, e.g. "/samples/uploads/x.wav".
  path: string;
  // The same path as a page-playable address on the API host.
  href: string;
}

export function resolveRemoteAudio(apiBase: string, answerUrl: unknown): RemoteAudio | null {
  if (typeof answerUrl !== 'string' || answerUrl.trim() === '') return null;
  const resolved = makerUrl(apiBase, answerUrl.trim());
  if (resolved === null) return null;
  const url = new URL(resolved);
  if (url.pathname === '/' || url.pathname === '') return null;
  return { path: url.pathname, href: `${url.origin}${url.pathname}` };
}
