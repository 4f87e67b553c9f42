// Writes the launch drone: a slow, dark chord of detuned partials with a
// breathing filter-like swell, as 16-bit mono PCM WAV. Deterministic.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';

const out = process.argv[2] ?? 'public/preview_drone.wav';
const rate = 32000;
const seconds = 12;
const frames = rate * seconds;
const partials = [
  [55.0, 0.5], [55.4, 0.35], [82.4, 0.25], [110.0, 0.18], [164.8, 0.08], [220.6, 0.05],
];
const samples = new Int16Array(frames);
for (let i = 0; i < frames; i += 1) {
  const t = i / rate;
  // Loops seamlessly: every modulation completes whole cycles in 12 s.
  const swell = 0.65 + 0.35 * Math.sin((2 * Math.PI * t) / seconds);
  let v = 0;
  for (const [hz, gain] of partials) {
    const f = Math.round(hz * seconds) / seconds;
    v += gain * Math.sin(2 * Math.PI * f * t + gain * Math.sin((2 * Math.PI * t * 2) / seconds));
  }
  samples[i] = Math.max(-32767, Math.min(32767, Math.round(v * swell * 0.5 * 32767)));
}
const header = Buffer.alloc(44);
header.write('RIFF', 0);
header.writeUInt32LE(36 + frames * 2, 4);
header.write('WAVE', 8);
header.write('fmt ', 12);
header.writeUInt32LE(16, 16);
header.writeUInt16LE(1, 20);
header.writeUInt16LE(1, 22);
header.writeUInt32LE(rate, 24);
header.writeUInt32LE(rate * 2, 28);
header.writeUInt16LE(2, 32);
header.writeUInt16LE(16, 34);
header.write('data', 36);
header.writeUInt32LE(frames * 2, 40);
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, Buffer.concat([header, Buffer.from(samples.buffer)]));
