// What the application sends to the JACK server, recorded from the ports
// connected to the server's playback ports: the one account of what plays
// that outlives the page's web process and the application itself.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const folder = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), 'jack-output-'));

function playbackSources() {
  const listing = execFileSync('jack_lsp', ['-c'], { encoding: 'utf8' });
  const sources = [...listing.matchAll(/^(system:playback_\d+)\n((?:[ \t]+.+\n)*)/gm)]
    .flatMap((m) => m[2].trim().split('\n').map((s) => s.trim()).filter(Boolean));
  assert.ok(sources.length > 0, `the application's output is connected: ${listing}`);
  return [...new Set(sources)];
}

// Records `seconds` from now; answers { startedAt, peakBetween(fromMs, toMs) }
// with times in Date.now() milliseconds.
export async function recordJackOutput(seconds) {
  const file = join(folder, `heard-${Date.now()}.wav`);
  const recorder = spawn('jack_rec', ['-f', file, '-d', String(seconds), '-b', '16', ...playbackSources()], { stdio: 'ignore' });
  const startedAt = Date.now();
  await new Promise((resolve, reject) => {
    recorder.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`jack_rec ended with ${code}`))));
    recorder.once('error', reject);
  });
  const wav = readFileSync(file);
  const channels = wav.readUInt16LE(22);
  const rate = wav.readUInt32LE(24);
  const data = wav.indexOf('data', 12) + 8;
  const frameAt = (ms) => Math.max(0, Math.round(((ms - startedAt) / 1000) * rate));
  return {
    startedAt,
    peakBetween(fromMs, toMs) {
      let peak = 0;
      const end = Math.min(frameAt(toMs) * channels * 2 + data, wav.length - 1);
      for (let i = data + frameAt(fromMs) * channels * 2; i < end; i += 2) peak = Math.max(peak, Math.abs(wav.readInt16LE(i)) / 32768);
      return peak;
    },
  };
}

// The peak of what plays over the next `seconds`.
export async function jackPeak(seconds) {
  const heard = await recordJackOutput(seconds);
  return heard.peakBetween(heard.startedAt, heard.startedAt + seconds * 1000);
}
