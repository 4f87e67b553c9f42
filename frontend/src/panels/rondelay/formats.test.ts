import { describe, expect, it } from 'vitest';
import { committedTempo, shownTempo } from './formats';

describe('the panel tempo', () => {
  it.each([
    [120, true, '120.000'], [133.5, true, '133.500'], [127.9996, true, '128.000'],
    [120, false, '120'], [133.5, false, '133.5'],
  ])('%d with tempo follow %s shows %s', (bpm, synced, text) => {
    expect(shownTempo(bpm, synced)).toBe(text);
  });

  it.each([['', null], ['abc', null], ['119.6', 120], ['30', 60], ['500', 220]])('typed %j commits %j', (text, value) => {
    expect(committedTempo(text)).toBe(value);
  });
});
