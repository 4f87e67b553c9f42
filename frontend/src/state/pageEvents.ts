import { APP_UI_LAUNCHED_EVENT } from '../launch/drone';

// The window events the page parts use to talk to each other, with the
// detail object each one carries.
export interface PageEventDetails {
  [APP_UI_LAUNCHED_EVENT]: undefined;
  'tessarine:external-playback-start': undefined;
  'tessarine:forge-drag-status': { message: string };
  'tessarine:rondelay-region-drag': { active: boolean };
  'tessarine:forge-carvex': undefined;
  'tessarine:forge-carvex-done': undefined;
  'tessarine:kilnworth-automation-menu': { x: number; y: number };
  'tessarine-processing-automation-playback': { active: boolean; progress: number; playing?: boolean };
}

export type PageEventName = keyof PageEventDetails;

type EventTargetLike = Pick<EventTarget, 'addEventListener' | 'removeEventListener' | 'dispatchEvent'>;

const pageTarget = (): EventTargetLike => window;

export function dispatchPageEvent<K extends PageEventName>(
  name: K,
  ...[detail, target = pageTarget()]: PageEventDetails[K] extends undefined
    ? [detail?: undefined, target?: EventTargetLike]
    : [detail: PageEventDetails[K], target?: EventTargetLike]
): void {
  target.dispatchEvent(new CustomEvent(name, { detail }));
}

// Listens until the returned function is called.
export function onPageEvent<K extends PageEventName>(
  name: K,
  listener: (detail: PageEventDetails[K]) => void,
  target: EventTargetLike = pageTarget(),
): () => void {
  const handler = (event: Event) => listener((event as CustomEvent<PageEventDetails[K]>).detail);
  target.addEventListener(name, handler);
  return () => target.removeEventListener(name, handler);
}

export const announceExternalPlayback = (target?: EventTargetLike) =>
  dispatchPageEvent('tessarine:external-playback-start', undefined, target);
