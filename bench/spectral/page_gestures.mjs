// The page's own spectral gestures, written as edit lines for
// `spectral_length_bench --gestures FILE`: built by the card's stroke
// geometry itself (frontend/.../strokeGeometry.ts, compiled here with the
// front end's esbuild), on a picture shown at its own size, 960 x 385.
//   node bench/spectral/page_gestures.mjs OUT
// Each line: NAME|tool x y radiusX radiusY strength|...
import { createRequire } from 'node:module';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const geometryPath = join(root, 'frontend', 'src', 'panels', 'rack', 'spectral', 'strokeGeometry.ts');
const esbuild = createRequire(join(root, 'frontend', 'package.json'))('esbuild');
const { code } = esbuild.transformSync(readFileSync(geometryPath, 'utf8'), { loader: 'ts', format: 'esm' });
const geometry = await import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
const { strokeBuilder, boxEdit, MIN_BOX } = geometry;

const size = { width: 960, height: 385 };
const middle = { px: size.width / 2, py: size.height / 2 };

function painted(tool, points) {
  const builder = strokeBuilder(tool, size);
  for (const [px, py] of points) builder.add(px, py);
  return builder.edits;
}

function box(tool, width, height) {
  const a = { x: 0.5 - width / 2, y: 0.5 - height / 2 };
  const edit = boxEdit(tool, a, { x: a.x + width, y: a.y + height });
  if (!edit) throw new Error(`the page sends no ${tool} box of ${width} x ${height}`);
  return [edit];
}

const gestures = [
  ['LASER tap', painted('laser', [[middle.px, middle.py]])],
  ['SUBTLE KNIFE dab', painted('erase', [[middle.px, middle.py]])],
  ['VOLUTE dab', painted('blackhole', [[middle.px, middle.py]])],
  ['OVERSEAM box a tenth wide', box('harmonic', 0.1, 0.2)],
  // The smallest box the page sends; a little more than the limit, which
  // rounding of the corners' sum could put under it.
  ['REDUCER smallest box', box('reduce', MIN_BOX * 1.0001, MIN_BOX * 1.0001)],
  // A hum line: a LASER drag at one height across the whole picture.
  ['LASER hum line', painted('laser', [[0, size.height * 0.9], [size.width, size.height * 0.9]])],
];

// TESSARINE_GESTURES="LASER tap,VOLUTE dab" keeps only those (the hum line
// on 30 minutes alone needs several GB more than the rest).
const picked = (process.env.TESSARINE_GESTURES ?? '').split(',').map((n) => n.trim()).filter(Boolean);
if (picked.length > 0) {
  const unknown = picked.filter((n) => !gestures.some(([name]) => name === n));
  if (unknown.length > 0) throw new Error(`no such gesture: ${unknown.join(', ')}`);
  gestures.splice(0, gestures.length, ...gestures.filter(([name]) => picked.includes(name)));
}

const lines = gestures.map(([name, edits]) => [name, ...edits.map((e) => [e.tool, e.x, e.y, e.radiusX, e.radiusY, e.strength].join(' '))].join('|'));
writeFileSync(process.argv[2], `${lines.join('\n')}\n`);
for (const [name, edits] of gestures) console.log(`${name}: ${edits.length} edit(s), first ${JSON.stringify(edits[0])}`);
