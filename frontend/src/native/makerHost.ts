import type { CommandChannel } from './commandChannel';

// The maker API host as the desktop's setting names it, asked for once; the
// panels fetch the catalogue and previews from it directly.
export function makerApiBase(channel: CommandChannel): Promise<string> {
  return channel<string>('desktop_maker_api_base');
}

// A path or address from an answer, as a URL on the API host; null for one
// that resolves anywhere else (another host, scheme or port).
export function makerUrl(base: string, pathOrUrl: string): string | null {
  let origin: string;
  let resolved: URL;
  try {
    const root = new URL(base);
    origin = root.origin;
    resolved = new URL(pathOrUrl, `${origin}${root.pathname.replace(/\/+$/, '')}/`);
  } catch {
    return null;
  }
  if (resolved.origin !== origin || resolved.username !== '' || resolved.password !== '') return null;
  return resolved.href;
}
