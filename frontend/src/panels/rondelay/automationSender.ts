// Curves reach the engine through one serial queue per region and key: a
// request waits for the one before it, only the newest request of a key is
// carried out, and lists the engine already holds are not sent again.
import type { CommandChannel } from '../../native/commandChannel';
import { AUTOMATION_POINT_LIMIT, thinPoints, type AutomationPoint } from '../../controls/automation/automationParams';
import { ENGINE_PARAMETER, ENGINE_REGION } from './automationCurves';
import type { AutomatedRegion, CurveKey } from './forgeState';

export interface SenderDeps {
  channel: CommandChannel;
  log(message: string, error?: unknown): void;
}

interface Lane {
  tail: Promise<void>;
  requests: number;
  latest: AutomationPoint[];
  // The lists the engine holds for this key after the last good send.
  sent: string | null;
}

export class AutomationSender {
  private lanes = new Map<string, Lane>();
  private engineReady: Promise<unknown> | null = null;

  constructor(private readonly deps: SenderDeps) {}

  private lane(region: AutomatedRegion, key: CurveKey): Lane {
    const id = `${region}:${key}`;
    let lane = this.lanes.get(id);
    if (!lane) {
      lane = { tail: Promise.resolve(), requests: 0, latest: [], sent: null };
      this.lanes.set(id, lane);
    }
    return lane;
  }

  // Resolves when this request had its turn (carried out or superseded);
  // answers its request number.
  send(region: AutomatedRegion, key: CurveKey, points: readonly AutomationPoint[]): { request: number; done: Promise<void> } {
    const lane = this.lane(region, key);
    const request = ++lane.requests;
    // The command refuses longer curves; thinning keeps both ends.
    lane.latest = points.length > AUTOMATION_POINT_LIMIT ? thinPoints(points) : [...points];
    const done = lane.tail.then(() => this.run(region, key, lane, request));
    lane.tail = done;
    return { request, done };
  }

  isLatest(region: AutomatedRegion, key: CurveKey, request: number): boolean {
    return this.lane(region, key).requests === request;
  }

  private async run(region: AutomatedRegion, key: CurveKey, lane: Lane, request: number): Promise<void> {
    if (request !== lane.requests) return;
    const times = lane.latest.map((p) => p.x);
    const values = lane.latest.map((p) => p.y);
    const lists = JSON.stringify([times, values]);
    if (lists === lane.sent) return;
    try {
      await this.ensureEngine();
      await this.deps.channel('set_kilnworth_automation', {
        region: ENGINE_REGION[region], parameter: ENGINE_PARAMETER[key], times, values,
      });
      lane.sent = lists;
    } catch (error) {
      lane.sent = null;
      this.deps.log('[Kilnworth automation] native sync failed:', error);
    }
  }

  // One engine start for all sends; a failed start lets the next send try.
  private ensureEngine(): Promise<unknown> {
    if (!this.engineReady) {
      this.engineReady = this.deps.channel('init_audio_engine').catch((error) => {
        this.engineReady = null;
        throw error;
      });
    }
    return this.engineReady;
  }
}
