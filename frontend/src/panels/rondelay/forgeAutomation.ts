// The forge's curves kept in step with the engine: edits are sent as they
// are stored, a switched filter sends its two keys, and every audition,
// preview, refresh and export first waits until the engine holds what the
// page shows.
import type { CommandChannel } from '../../native/commandChannel';
import type { AutomationPoint } from '../../controls/automation/automationParams';
import { AUTOMATED_REGIONS, CURVE_KEYS, curveOf, filterKeys, isAutomatedRegion, sentCurve, withCurve } from './automationCurves';
import type { AutomatedRegion, AutomationCurves, CurveKey } from './forgeState';
import { AutomationSender } from './automationSender';
import type { RondelayPanelState, RegionName } from './forgeState';

export interface ForgeAutomationDeps {
  channel: CommandChannel;
  state(): RondelayPanelState;
  // Stores new curves as a sound change of the forge.
  store(curves: AutomationCurves): void;
  log(message: string, error?: unknown): void;
}

export class ForgeAutomation {
  readonly sender: AutomationSender;

  constructor(private readonly deps: ForgeAutomationDeps) {
    this.sender = new AutomationSender({ channel: deps.channel, log: deps.log });
  }

  private get curves(): AutomationCurves {
    return this.deps.state().automationCurves;
  }

  curve(region: AutomatedRegion, key: CurveKey): AutomationPoint[] {
    return curveOf(this.curves, region, key);
  }

  pitchAutomated = (region: RegionName): boolean =>
    isAutomatedRegion(region) && this.curve(region, 'pitch').length > 0;

  private push(region: AutomatedRegion, key: CurveKey): Promise<void> {
    return this.sender.send(region, key, sentCurve(this.deps.state(), region, key)).done;
  }

  // While a stroke is drawn nothing is stored or sent; its release lands here.
  setCurve(region: AutomatedRegion, key: CurveKey, points: readonly AutomationPoint[]): Promise<void> {
    this.deps.store(withCurve(this.curves, region, key, points));
    return this.push(region, key);
  }

  clear(region: AutomatedRegion, key: CurveKey): Promise<void> {
    return this.setCurve(region, key, []);
  }

  clearAll(): Promise<void> {
    this.deps.store({});
    return this.pushAll();
  }

  filterSwitched(region: RegionName, filter: 'hpfOn' | 'lpfOn'): Promise<void> {
    if (!isAutomatedRegion(region)) return Promise.resolve();
    return Promise.all(filterKeys(filter).map((key) => this.push(region, key))).then(() => {});
  }

  // Sends what the page holds now (the panel start sends 24 empty curves).
  pushAll(): Promise<void> {
    return Promise.all(AUTOMATED_REGIONS.flatMap((r) => CURVE_KEYS.map((k) => this.push(r, k)))).then(() => {});
  }

  // Done when, for every key, the request made here is the last one queued.
  async sync(): Promise<void> {
    await Promise.all(AUTOMATED_REGIONS.flatMap((region) => CURVE_KEYS.map(async (key) => {
      for (;;) {
        const { request, done } = this.sender.send(region, key, sentCurve(this.deps.state(), region, key));
        await done;
        if (this.sender.isLatest(region, key, request)) return;
      }
    })));
  }
}
