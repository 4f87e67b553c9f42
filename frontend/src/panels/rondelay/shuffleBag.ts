// MY SAMPLES draws: each folder deals its files in a random order, every
// file once, before any comes again.
export class ShuffleBags {
  private bags = new Map<string, string[]>();

  constructor(private readonly random: () => number = Math.random) {}

  draw(folder: string, files: readonly string[]): string {
    if (files.length === 0) throw `No WAV files found in ${folder}`;
    let bag = (this.bags.get(folder) ?? []).filter((f) => files.includes(f));
    if (bag.length === 0) bag = this.permutation(files);
    const file = bag.pop()!;
    this.bags.set(folder, bag);
    return file;
  }

  // A new scan may list other files: start every folder afresh.
  reset(): void {
    this.bags.clear();
  }

  private permutation(files: readonly string[]): string[] {
    const out = [...files];
    for (let i = out.length - 1; i > 0; i -= 1) {
      const j = Math.floor(this.random() * (i + 1));
      [out[i], out[j]] = [out[j], out[i]];
    }
    return out;
  }
}
