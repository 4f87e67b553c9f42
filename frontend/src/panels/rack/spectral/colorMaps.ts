// The stage's colour maps: one engine image (cells 0..1, frequency rows)
// drawn as RGBA pixels, then as a PNG data URL.
import { firstPaintDone } from '../../../launch/afterFirstPaint';
import type { SpectralTool } from './strokeGeometry';

export type ColorMapName = 'stft' | 'precision' | 'laser' | 'reducer' | 'harmonic' | 'blackhole';
export const TOOL_IMAGE_NAMES = ['precision', 'laser', 'reducer', 'harmonic', 'blackhole'] as const;
export type ToolImageName = (typeof TOOL_IMAGE_NAMES)[number];

// The picture each tool shows; SUBTLE KNIFE (erase) shows the plain one.
export const TOOL_IMAGE: Record<Exclude<SpectralTool, 'erase'>, ToolImageName> = {
  blackhole: 'blackhole', laser: 'laser', reduce: 'reducer', harmonic: 'harmonic',
};

const clamp01 = (v: number) => (v < 0 ? 0 : v > 1 ? 1 : v);

const BASES: Record<'laser' | 'reducer' | 'harmonic', (c: number) => [number, number, number]> = {
  laser: (c) => [4 + 54 * c, 8 + 142 * c, 16 + 224 * c],
  reducer: (c) => [18 + 232 * c, 3 + 150 * c, 34 * c],
  harmonic: (c) => [4 + 46 * c, 10 + 154 * c, 8 + 68 * c],
};

const fire = (d: number): [number, number, number] => [
  Math.min(1, 2 * d) * 255, clamp01(2 * d - 0.5) * 255, clamp01(2 * d - 1) * 255,
];

// One cell's colour, channels rounded.
export function cellColor(map: ColorMapName, value: number): [number, number, number] {
  const v = clamp01(Number.isFinite(value) ? value : 0);
  let rgb: [number, number, number];
  if (map === 'stft' || map === 'precision') rgb = fire(v ** 1.5);
  else if (map === 'blackhole') rgb = fire(clamp01((v - 0.5) / 0.5) ** 1.55);
  else {
    const c = clamp01((v - 0.1) / 0.9) ** 1.85;
    const b = clamp01((c - 0.6) / 0.4) ** 1.45;
    rgb = BASES[map](c).map((base) => base + (255 - base) * b) as [number, number, number];
  }
  return [Math.round(rgb[0]), Math.round(rgb[1]), Math.round(rgb[2])];
}

export function imagePixels(map: ColorMapName, values: ArrayLike<number>, width: number, height: number): Uint8ClampedArray<ArrayBuffer> {
  const pixels = new Uint8ClampedArray(width * height * 4);
  const count = Math.min(values.length, width * height);
  for (let p = 0; p < width * height; p += 1) {
    const [r, g, b] = cellColor(map, p < count ? values[p] : 0);
    pixels[p * 4] = r;
    pixels[p * 4 + 1] = g;
    pixels[p * 4 + 2] = b;
    pixels[p * 4 + 3] = 255;
  }
  return pixels;
}

// One engine image drawn with one map, as an image URL.
export type EncodeImage = (map: ColorMapName, values: ArrayLike<number>, width: number, height: number) => string;

// Resolves once the page can have drawn this picture: decoded, then one
// display frame painted (or the fallback, for a window that draws none).
// Work queued after it no longer holds the picture back.
export async function pictureDrawn(image: string): Promise<void> {
  const picture = new Image();
  picture.src = image;
  await picture.decode().catch(() => {});
  await firstPaintDone();
}

// The page's encoder: a canvas of the image's own size, as a PNG data URL.
export const canvasPng: EncodeImage = (map, values, width, height) => {
  const pixels = imagePixels(map, values, width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (!context) throw 'The spectrogram could not be drawn';
  context.putImageData(new ImageData(pixels, width, height), 0, 0);
  return canvas.toDataURL('image/png');
};
