// The Source Matrix's remix previews: at most one ready and one pending
// remix, each under the key of the gains it was made for. The engine sample
// of a ready remix is held until a newer remix replaces it or the previews
// are dropped; an answer that arrives after its request was voided is
// released at once.
import { errorText } from '../../native/invoke';
import { isEngineId, type SampleIdRegistry } from '../../native/sampleIds';
import { createOneShot } from '../../polling/timers';

export const REMIX_DELAY_MS = { default: 160, gain: 180, now: 0 } as const;
export const READY_REMIX_HOLDER = 'plexwell-matrix-remix';

export interface RemixAnswer {
  name: string;
  nativeCacheId: number | null;
  durationMs: number;
  generationId: string;
}

interface Pending {
  key: string;
  voided: boolean;
  promise: Promise<RemixAnswer | null>;
}

export function remixKey(generationId: string, gains: Readonly<Record<string, number>>): string {
  const layers = Object.keys(gains).sort();
  return [generationId, ...layers.map((layer) => `${layer}:${gains[layer].toFixed(4)}`)].join('|');
}


export interface RemixPreviewDeps {
  // The current key and the gains it stands for.
  current(): { key: string; gains: Record<string, number> };
  remix(gains: Record<string, number>): Promise<RemixAnswer>;
  sampleIds: Pick<SampleIdRegistry, 'hold' | 'release'>;
  log(message: string, detail: string): void;
}

export class RemixPreviews {
  private ready: { key: string; answer: RemixAnswer } | null = null;
  private pending: Pending | null = null;
  private readonly timer = createOneShot();

  constructor(private readonly deps: RemixPreviewDeps) {}

  // A remix for the current gains after the delay, unless one is ready or
  // on its way. The stale ones go when the delayed remix starts, so gains
  // returned to the ready remix's values within the delay keep it.
  prepareSoon(delayMs: number): void {
    const { key } = this.deps.current();
    if (this.ready?.key === key || this.pending?.key === key) {
      this.timer.cancel();
      return;
    }
    this.timer.schedule(() => void this.forCurrentKey(), delayMs);
  }

  // The ready remix of the current key, the pending one, or a new one now.
  forCurrentKey(): Promise<RemixAnswer | null> {
    this.timer.cancel();
    const { key, gains } = this.deps.current();
    if (this.ready?.key === key) return Promise.resolve(this.ready.answer);
    if (this.pending?.key === key) return this.pending.promise;
    this.voidPending();
    this.dropReady();
    const request: Pending = { key, voided: false, promise: Promise.resolve(null) };
    request.promise = this.run(request, gains);
    this.pending = request;
    return request.promise;
  }

  isReady(sampleId: number): boolean {
    return this.ready?.answer.nativeCacheId === sampleId;
  }

  // Every remix goes: the timer, the pending request and the ready sample.
  drop(): void {
    this.timer.cancel();
    this.voidPending();
    this.dropReady();
  }

  private async run(request: Pending, gains: Record<string, number>): Promise<RemixAnswer | null> {
    let answer: RemixAnswer;
    try {
      answer = await this.deps.remix(gains);
    } catch (error) {
      if (this.pending === request) this.pending = null;
      this.deps.log('Could not prepare native Source Matrix remix:', errorText(error));
      return null;
    }
    const sampleId = answer?.nativeCacheId;
    if (isEngineId(sampleId)) this.deps.sampleIds.hold(sampleId, READY_REMIX_HOLDER);
    if (request.voided) {
      if (isEngineId(sampleId)) void this.deps.sampleIds.release(sampleId, READY_REMIX_HOLDER);
      return null;
    }
    this.pending = null;
    this.dropReady();
    this.ready = { key: request.key, answer };
    return answer;
  }

  private voidPending(): void {
    if (this.pending) this.pending.voided = true;
    this.pending = null;
  }

  private dropReady(): void {
    const sampleId = this.ready?.answer.nativeCacheId;
    this.ready = null;
    if (isEngineId(sampleId)) void this.deps.sampleIds.release(sampleId, READY_REMIX_HOLDER);
  }
}
