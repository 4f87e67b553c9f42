import { describe, expect, it } from 'vitest';
import { playedFraction, type PlaybackTelemetry } from './playbackTelemetry';

const at = (positionSeconds: number, durationSeconds: number): PlaybackTelemetry => ({ positionSeconds, durationSeconds, playing: true });

describe('played fraction', () => {
  it.each([
    ['a quarter in', at(0.5, 2), 0.25],
    ['past the end, held at the end', at(2.5, 2), 1],
    ['no duration yet', at(0.5, 0), null],
    ['no answer', null, null],
    ['a position that is not a number, from the start', { positionSeconds: Number.NaN, durationSeconds: 2, playing: true }, 0],
  ])('%s', (_name, telemetry, fraction) => {
    expect(playedFraction(telemetry)).toBe(fraction);
  });
});
