import { describe, expect, it } from 'vitest';
import { attachPageAudioToMeter, pageAudioFeed } from './pageAudioFeed';

// Just enough of the Web Audio graph to see how the analysers are set up.
function fakeContext() {
  const analysers: Array<Record<string, unknown>> = [];
  let sources = 0;
  const node = () => ({ connect: () => {} });
  const context = {
    state: 'running',
    destination: {},
    createMediaElementSource: () => (sources += 1, node()),
    createChannelSplitter: () => node(),
    createAnalyser: () => {
      const index = analysers.length;
      const analyser = {
        ...node(),
        fftSize: 0,
        frequencyBinCount: 1024,
        getByteFrequencyData: (out: Uint8Array) => out.fill(index === 0 ? 10 : 30),
        getFloatTimeDomainData: (out: Float32Array) => out.fill(index === 0 ? 0.25 : -0.5),
      };
      analysers.push(analyser);
      return analyser;
    },
  };
  return { context: context as unknown as AudioContext, analysers, sources: () => sources };
}

describe('page audio feed', () => {
  it('reads 2,048-point analysers of both channels into the meter buffers, wiring an element once', () => {
    const { context, analysers, sources } = fakeContext();
    const audio = Object.assign(new EventTarget(), { paused: false, ended: false }) as unknown as HTMLMediaElement;
    const feed = pageAudioFeed(audio, context);
    pageAudioFeed(audio, context);
    expect(sources()).toBe(1);
    expect(analysers.map(({ fftSize, smoothingTimeConstant, minDecibels, maxDecibels }) => [fftSize, smoothingTimeConstant, minDecibels, maxDecibels])).toEqual([
      [2048, 0.35, -100, -30],
      [2048, 0.35, -100, -30],
    ]);
    const spectrum = new Uint8Array(1024);
    const left = new Float32Array(512);
    const right = new Float32Array(512);
    feed.read(spectrum, left, right);
    expect([spectrum[0], spectrum[1023], left[511], right[0]]).toEqual([30, 30, 0.25, -0.5]);
    expect(feed.isPlaying()).toBe(true);

    const changes: string[] = [];
    const detach = attachPageAudioToMeter(audio, {
      setPageAudio: (f) => changes.push(f ? 'feed' : 'none'),
      pageAudioChanged: () => changes.push('changed'),
    });
    audio.dispatchEvent(new Event('pause'));
    detach();
    audio.dispatchEvent(new Event('play'));
    expect(changes).toEqual(['feed', 'changed', 'none']);
  });
});
