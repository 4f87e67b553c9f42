// What a pointer gesture on the image sends: tool points with their radii,
// or one box edit. Positions are 0..1 of the image (x time, y frequency
// from the top).
export const SPECTRAL_TOOLS = ['blackhole', 'erase', 'laser', 'reduce', 'harmonic'] as const;
export type SpectralTool = (typeof SPECTRAL_TOOLS)[number];
export const TOOL_LABELS: Record<SpectralTool, string> = {
  blackhole: 'VOLUTE', erase: 'SUBTLE KNIFE', laser: 'LASER', reduce: 'REDUCER', harmonic: 'OVERSEAM',
};
// The command's limit on one gesture.
export const MAX_STROKE_EDITS = 20_000;

export interface SpectralEdit { tool: SpectralTool; x: number; y: number; radiusX: number; radiusY: number; strength: number }

export const isBoxTool = (tool: SpectralTool) => tool === 'reduce' || tool === 'harmonic';

const BLACKHOLE_RADIUS_PX = 56;
const BLACKHOLE_SPACING_PX = 8;
export const BLACKHOLE_MARK_PX = 96;
export const CHALK_SPACING_PX = 4;
const LINE_TOOLS = {
  laser: { radiusX: 0.012, radiusY: 0.0025, spacing: 0.002 },
  erase: { radiusX: 0.03, radiusY: 0.006, spacing: 0.006 },
} as const;
export const MIN_BOX = 0.003;
const MIN_BOX_RADIUS = 0.0015;

export interface ImageSize { width: number; height: number }

// Points of a painted gesture, fed in image pixels of the displayed image.
export function strokeBuilder(tool: Exclude<SpectralTool, 'reduce' | 'harmonic'>, size: ImageSize) {
  const edits: SpectralEdit[] = [];
  let last: { px: number; py: number } | null = null;
  const push = (px: number, py: number) => {
    const x = px / size.width;
    const y = py / size.height;
    if (tool === 'blackhole') {
      edits.push({ tool, x, y, radiusX: BLACKHOLE_RADIUS_PX / size.width, radiusY: BLACKHOLE_RADIUS_PX / size.height, strength: 1 });
    } else {
      edits.push({ tool, x, y, radiusX: LINE_TOOLS[tool].radiusX, radiusY: LINE_TOOLS[tool].radiusY, strength: 1 });
    }
  };
  return {
    edits,
    // Answers false for a point outside the image, which is ignored.
    add(px: number, py: number): boolean {
      if (!(px >= 0 && px <= size.width && py >= 0 && py <= size.height)) return false;
      if (!last) {
        push(px, py);
        last = { px, py };
        return true;
      }
      if (tool === 'blackhole') {
        const d = Math.hypot(px - last.px, py - last.py);
        if (d < BLACKHOLE_SPACING_PX) return true;
        const steps = Math.floor(d / BLACKHOLE_SPACING_PX);
        for (let k = 1; k <= steps; k += 1) {
          const t = (k * BLACKHOLE_SPACING_PX) / d;
          push(last.px + (px - last.px) * t, last.py + (py - last.py) * t);
        }
        const t = (steps * BLACKHOLE_SPACING_PX) / d;
        last = { px: last.px + (px - last.px) * t, py: last.py + (py - last.py) * t };
        return true;
      }
      const spacing = LINE_TOOLS[tool].spacing;
      const dx = (px - last.px) / size.width;
      const dy = (py - last.py) / size.height;
      const steps = Math.max(1, Math.ceil(Math.hypot(dx, dy) / spacing));
      for (let k = 1; k <= steps; k += 1) push(last.px + ((px - last.px) * k) / steps, last.py + ((py - last.py) * k) / steps);
      last = { px, py };
      return true;
    },
  };
}

// A REDUCER or OVERSEAM box from press to release, or nothing when it is too
// small to mean anything.
export function boxEdit(tool: 'reduce' | 'harmonic', a: { x: number; y: number }, b: { x: number; y: number }): SpectralEdit | null {
  const width = Math.abs(b.x - a.x);
  const height = Math.abs(b.y - a.y);
  if (width < MIN_BOX || height < MIN_BOX) return null;
  return {
    tool, x: (a.x + b.x) / 2, y: (a.y + b.y) / 2,
    radiusX: Math.max(MIN_BOX_RADIUS, width / 2), radiusY: Math.max(MIN_BOX_RADIUS, height / 2), strength: 1,
  };
}

// A gesture above the command's limit is thinned evenly, ends kept, so it
// still applies as one stroke (one undo step).
export function withinStrokeLimit(edits: SpectralEdit[], limit = MAX_STROKE_EDITS): SpectralEdit[] {
  if (edits.length <= limit) return edits;
  const n = edits.length;
  return Array.from({ length: limit }, (_, i) => edits[Math.round((i / (limit - 1)) * (n - 1))]);
}

// Chalk: points every 4 px, only drawn.
export function chalkAdd(points: Array<{ x: number; y: number }>, px: number, py: number): boolean {
  const last = points.at(-1);
  if (last && Math.hypot(px - last.x, py - last.y) < CHALK_SPACING_PX) return false;
  points.push({ x: px, y: py });
  return true;
}
