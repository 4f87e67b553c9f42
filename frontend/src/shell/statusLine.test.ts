import { describe, expect, it } from 'vitest';
import { splitStatusLine } from './statusLine';

describe('status line', () => {
  it.each([
    ['READY', ['READY']],
    ['FIFTEEN CHARS!!', ['FIFTEEN CHARS!!']],
    // One word: cut at half its length, rounded up.
    ['SIXTEENCHARACTER', ['SIXTEENC', 'HARACTER']],
    ['SEVENTEENCHARACTR', ['SEVENTEEN', 'CHARACTR']],
    // Two words: the only boundary.
    ['SAVING WORKSPACE...', ['SAVING', 'WORKSPACE...']],
    // The boundary that keeps the longer line shortest wins.
    ['WORKSPACE SAVED — DEMO', ['WORKSPACE', 'SAVED — DEMO']],
    ['CACHE EMPTIED — 12.5 MB RECLAIMED', ['CACHE EMPTIED —', '12.5 MB RECLAIMED']],
    // 6|11 and 11|6 cost the same: the first boundary wins.
    ['AAAAAA BBBB CCCCCC', ['AAAAAA', 'BBBB CCCCCC']],
    // Runs of spaces count as one boundary.
    ['LOADING   WORKSPACE...', ['LOADING', 'WORKSPACE...']],
  ])('%s', (text, lines) => {
    expect(splitStatusLine(text)).toEqual(lines);
  });
});
