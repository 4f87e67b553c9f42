// The engine sample behind each region, held through the page-wide
// registry: two regions drawn from one file share one engine id, and
// neither replacing nor swapping one of them unloads the other's.
import type { SampleIdRegistry } from '../../native/sampleIds';
import { REGIONS, type RegionName } from './forgeState';

// The rack card hands a processed region sample to this holder.
export const regionHolder = (region: RegionName) => `rondelay-region:${region}`;

export class RegionSamples {
  private ids: Record<RegionName, number | null> = { transient: null, body: null, tail: null, overtone: null };

  constructor(private readonly registry: SampleIdRegistry, private readonly onChange: () => void = () => {}) {}

  id(region: RegionName): number | null {
    return this.ids[region];
  }

  all(): Record<RegionName, number | null> {
    return { ...this.ids };
  }

  // The new sample is held before the old one is let go, so a sample the
  // engine answered again for the same audio is never unloaded in between.
  async replace(region: RegionName, sampleId: number): Promise<void> {
    const old = this.ids[region];
    this.registry.hold(sampleId, regionHolder(region));
    this.ids[region] = sampleId;
    this.onChange();
    if (old !== null) await this.registry.release(old, regionHolder(region));
  }

  // Takes a sample someone else handed over to this region's holder.
  async adopt(region: RegionName, sampleId: number): Promise<void> {
    const old = this.ids[region];
    this.ids[region] = sampleId;
    this.onChange();
    if (old !== null) await this.registry.release(old, regionHolder(region));
  }

  async clear(region: RegionName): Promise<void> {
    const old = this.ids[region];
    if (old === null) return;
    this.ids[region] = null;
    this.onChange();
    await this.registry.release(old, regionHolder(region));
  }

  swap(a: RegionName, b: RegionName): void {
    const idA = this.ids[a];
    const idB = this.ids[b];
    if (idA !== null) this.registry.handOver(idA, regionHolder(a), regionHolder(b));
    if (idB !== null) this.registry.handOver(idB, regionHolder(b), regionHolder(a));
    this.ids[a] = idB;
    this.ids[b] = idA;
    this.onChange();
  }

  async releaseAll(): Promise<void> {
    for (const region of REGIONS) await this.clear(region);
  }
}
