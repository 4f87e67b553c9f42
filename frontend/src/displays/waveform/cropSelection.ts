// Crop selection on the bar strip: press, follow, release reports the
// ordered pair (equal ends included); a cancel abandons the drag.

export function snapRatio(ratio: number, durationMs: number, snapMs: number): number {
  const clamped = Math.min(1, Math.max(0, ratio));
  // Without a known length there is nothing to snap against.
  return snapMs > 0 && durationMs > 0 && clamped * durationMs <= snapMs ? 0 : clamped;
}

export interface CropDragOptions {
  durationMs: () => number;
  snapMs: number;
  onSelect: (startRatio: number, endRatio: number) => void;
}

export class CropDrag {
  private anchor: number | null = null;
  private current = 0;

  constructor(private readonly options: CropDragOptions) {}

  get dragging(): boolean {
    return this.anchor !== null;
  }

  // The live selection while dragging, else null.
  get live(): [number, number] | null {
    if (this.anchor === null) return null;
    return [Math.min(this.anchor, this.current), Math.max(this.anchor, this.current)];
  }

  press(ratio: number, button: number): boolean {
    if (button !== 0) return false;
    this.anchor = this.snap(ratio);
    this.current = this.anchor;
    return true;
  }

  move(ratio: number): void {
    if (this.anchor !== null) this.current = this.snap(ratio);
  }

  release(ratio: number): void {
    if (this.anchor === null) return;
    this.move(ratio);
    const [start, end] = this.live!;
    this.anchor = null;
    this.options.onSelect(start, end);
  }

  cancel(): void {
    this.anchor = null;
  }

  private snap(ratio: number): number {
    return snapRatio(ratio, this.options.durationMs(), this.options.snapMs);
  }
}
