// Small audio fixtures written where a test needs them.
import { writeFileSync } from 'node:fs';

// A stereo 16-bit WAV of a tone with a few harmonics, the right channel a
// little quieter and phase-shifted so the vectorscope opens up.
export function toneWav(path, hz, seconds, rate = 48000) {
  const partials = [[1, 0.34], [2, 0.12], [3, 0.07], [5, 0.04], [8, 0.025], [13, 0.015]];
  const tone = (t) => partials.reduce((sum, [k, a]) => sum + a * Math.sin(k * t), 0);
  const frames = Math.floor(seconds * rate);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i += 1) {
    const t = (2 * Math.PI * hz * i) / rate;
    data.writeInt16LE(Math.round(tone(t) * 32767), i * 4);
    data.writeInt16LE(Math.round(tone(t + 0.9) * 0.7 * 32767), i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}
