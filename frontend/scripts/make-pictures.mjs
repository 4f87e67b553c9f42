// Draws the skin panel pictures and the logo as PNG files: layered
// gradients, a fine grid and engraved panel seams, one palette per skin.
// Deterministic; needs nothing but Node.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

const outDir = process.argv[2] ?? 'public';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function png(width, height, pixel) {
  const raw = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 4 + 1);
    raw[row] = 0;
    for (let x = 0; x < width; x += 1) {
      const [r, g, b, a] = pixel(x, y);
      const i = row + 1 + x * 4;
      raw[i] = r; raw[i + 1] = g; raw[i + 2] = b; raw[i + 3] = a;
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; header[9] = 6; header[10] = 0; header[11] = 0; header[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);

const skins = {
  original: { base: [8, 12, 18], glow: [40, 110, 150], seam: [90, 150, 190] },
  alien: { base: [6, 14, 8], glow: [60, 170, 70], seam: [120, 220, 120] },
  atlantis: { base: [4, 12, 22], glow: [20, 120, 170], seam: [80, 200, 220] },
  aztec: { base: [20, 12, 6], glow: [170, 100, 30], seam: [220, 170, 80] },
  biological: { base: [18, 6, 14], glow: [160, 40, 110], seam: [220, 110, 170] },
  machine: { base: [10, 11, 13], glow: [90, 100, 115], seam: [160, 170, 185] },
};

function panel({ base, glow, seam }) {
  const width = 1320;
  const height = 895;
  return png(width, height, (x, y) => {
    const dx = (x - width * 0.5) / width;
    const dy = (y - height * 0.32) / height;
    const radial = Math.exp(-(dx * dx + dy * dy) * 6);
    let color = mix(base, glow, radial * 0.55);
    if (x % 44 === 0 || y % 44 === 0) color = mix(color, seam, 0.08);
    // Seams between the top bar, the control deck, the module panels and the tray.
    const seamLine = Math.abs(y - 61) < 1 || Math.abs(y - 249) < 1 || (y > 249 && Math.abs(x - 960) < 1);
    if (seamLine) color = mix(color, seam, 0.35);
    const grain = ((x * 73856093) ^ (y * 19349663)) & 7;
    return [clamp(color[0] + grain - 3), clamp(color[1] + grain - 3), clamp(color[2] + grain - 3), 255];
  });
}

function logo() {
  const width = 160;
  const height = 160;
  return png(width, height, (x, y) => {
    // A faceted tessellation mark.
    const cx = 80, cy = 80;
    const d = Math.abs(x - cx) + Math.abs(y - cy);
    if (d < 64) {
      const facet = ((x > cx) ^ (y > cy)) ? 1 : 0.6;
      return [clamp(127 * facet + 60), clamp(212 * facet), 255, 255];
    }
    return [0, 0, 0, 0];
  });
}

mkdirSync(outDir, { recursive: true });
for (const [skin, palette] of Object.entries(skins)) {
  const name = skin === 'original' ? 'tone-warden-panel.png' : `tone-warden-panel_${skin}.png`;
  writeFileSync(join(outDir, name), panel(palette));
}
writeFileSync(join(outDir, 'tessarine-logo-primary-v2.png'), logo());
