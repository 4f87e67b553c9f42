// Drawing of the 130 x 130 master meter: a spectrum ring of 72 spokes or a
// stereo vectorscope, straight onto the canvas every display frame.

export const METER_SIZE = 130;
export const SPOKES = 72;
export type MeterMode = 'spectrum' | 'vectorscope';

export function meterModeLabel(mode: MeterMode): string {
  return mode === 'spectrum' ? 'Freq' : 'Vecto';
}

export function nextMeterMode(mode: MeterMode): MeterMode {
  return mode === 'spectrum' ? 'vectorscope' : 'spectrum';
}

// Spoke levels 0..1 of the first n bytes; writes into `out` (72 values) and
// answers the largest level.
export function spokeLevels(bytes: Uint8Array, n: number, out: Float32Array): number {
  let largest = 0;
  for (let i = 0; i < SPOKES; i += 1) {
    const start = Math.max(1, Math.floor((i / SPOKES) * n));
    const end = Math.min(n, Math.max(start + 1, Math.floor(((i + 1) / SPOKES) * n)));
    let squares = 0;
    let max = 0;
    for (let b = start; b < end; b += 1) {
      const v = bytes[b] / 255;
      squares += v * v;
      if (v > max) max = v;
    }
    const count = end - start;
    const value = count > 0 ? 0.78 * Math.sqrt(squares / count) + 0.22 * max : 0;
    out[i] = value;
    if (value > largest) largest = value;
  }
  const floor = Math.max(25 / 70, largest - 24 / 70);
  const span = Math.max(0.08, largest - floor);
  let highest = 0;
  for (let i = 0; i < SPOKES; i += 1) {
    const t = Math.min(1, Math.max(0, (out[i] - floor) / span));
    const level = Math.min(1, Math.pow(t, 1.35) * (0.86 + 0.14 * Math.sqrt(i / (SPOKES - 1))));
    out[i] = level;
    if (level > highest) highest = level;
  }
  return highest;
}

export function fadeFrame(ctx: CanvasRenderingContext2D): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = 'rgba(0, 0, 0, 0.25)';
  ctx.fillRect(0, 0, METER_SIZE, METER_SIZE);
}

export function drawSpectrumRing(ctx: CanvasRenderingContext2D, levels: Float32Array): void {
  ctx.save();
  ctx.translate(METER_SIZE / 2 - 5, METER_SIZE / 2 - 8);
  ctx.scale(1.1, 1.12);
  ctx.lineWidth = 1.8;
  ctx.lineCap = 'round';
  for (let i = 0; i < SPOKES; i += 1) {
    const level = levels[i];
    const angle = (i / SPOKES) * Math.PI * 2;
    const cos = Math.cos(angle);
    const sin = Math.sin(angle);
    const inner = 62 - level * 78;
    ctx.strokeStyle = `rgba(140, 255, 240, ${Math.min(0.95, 0.18 + 2 * level)})`;
    ctx.beginPath();
    ctx.moveTo(cos * 62, sin * 62);
    ctx.lineTo(cos * inner, sin * inner);
    ctx.stroke();
  }
  ctx.restore();
}

export function drawVectorscope(ctx: CanvasRenderingContext2D, left: Float32Array, right: Float32Array): void {
  ctx.save();
  ctx.translate(METER_SIZE / 2, METER_SIZE / 2);
  ctx.scale(1, 1.08);
  ctx.lineWidth = 1;
  ctx.strokeStyle = 'rgba(140, 255, 240, 0.16)';
  ctx.beginPath();
  ctx.moveTo(-58, 0);
  ctx.lineTo(58, 0);
  ctx.moveTo(0, -54);
  ctx.lineTo(0, 54);
  ctx.stroke();
  const count = Math.min(left.length, right.length);
  ctx.lineWidth = 2.2;
  ctx.strokeStyle = 'rgba(140, 255, 240, 0.72)';
  ctx.beginPath();
  for (let i = 0; i < count; i += 1) {
    const x = (left[i] - right[i]) * 0.5 * 70;
    const y = -(left[i] + right[i]) * 0.5 * 48;
    if (i === 0) ctx.moveTo(x, y);
    else ctx.lineTo(x, y);
  }
  ctx.stroke();
  ctx.restore();
}

// How far the scope strays from the centre: the vectorscope's own level for
// anyone reading the meter from outside (0 when silent).
export function scopeExcursion(left: Float32Array, right: Float32Array): number {
  let largest = 0;
  for (let i = 0; i < Math.min(left.length, right.length); i += 1) {
    const v = Math.max(Math.abs(left[i]), Math.abs(right[i]));
    if (v > largest) largest = v;
  }
  return largest;
}
