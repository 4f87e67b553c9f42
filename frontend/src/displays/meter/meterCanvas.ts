// Binds the meter drawing to one canvas. The canvas carries the drawn
// levels as data attributes so the window can be checked from outside.
import type { MeterDrawer, MeterSource } from './masterMeter';
import {
  METER_SIZE,
  SPOKES,
  drawSpectrumRing,
  drawVectorscope,
  fadeFrame,
  scopeExcursion,
  spokeLevels,
  type MeterMode,
} from './meterDrawing';

export function canvasMeterDrawer(canvas: HTMLCanvasElement, ctx: CanvasRenderingContext2D, mode: () => MeterMode): MeterDrawer {
  const levels = new Float32Array(SPOKES);
  const mark = (source: string, level: number, scope: number) => {
    const data = canvas.dataset;
    if (data.source !== source) data.source = source;
    const levelText = level.toFixed(2);
    if (data.level !== levelText) data.level = levelText;
    const scopeText = scope.toFixed(2);
    if (data.scope !== scopeText) data.scope = scopeText;
  };
  return {
    frame(source: MeterSource) {
      fadeFrame(ctx);
      if (source.kind === 'none') {
        mark('none', 0, 0);
        return;
      }
      const level = spokeLevels(source.spectrum, source.spectrum.length, levels);
      const scope = scopeExcursion(source.left, source.right);
      if (mode() === 'spectrum') drawSpectrumRing(ctx, levels);
      else drawVectorscope(ctx, source.left, source.right);
      mark(source.kind, level, scope);
    },
    clear() {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, METER_SIZE, METER_SIZE);
      mark('none', 0, 0);
    },
  };
}
