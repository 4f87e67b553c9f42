// Addresses from the maker's answers. Only one that resolves to the API
// host's own origin is used, and only its checked path with its query (a
// signed address needs it): that is what the commands receive.
import { makerUrl } from '../../native/makerHost';

export interface RemoteAudio {
  // The checked path and query on the API host, e.g. "/samples/uploads/x.wav?sig=1".
  path: string;
  // The same as an address on the API host.
  href: string;
}

export function resolveRemoteAudio(apiBase: string, answerUrl: unknown): RemoteAudio | null {
  if (typeof answerUrl !== 'string' || answerUrl.trim() === '') return null;
  const resolved = makerUrl(apiBase, answerUrl.trim());
  if (resolved === null) return null;
  const url = new URL(resolved);
  if (url.pathname === '/' || url.pathname === '') return null;
  const path = `${url.pathname}${url.search}`;
  return { path, href: `${url.origin}${path}` };
}
