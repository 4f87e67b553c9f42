import { describe, expect, it } from 'vitest';
import { fetchCatalogue, fetchUtility, type Fetch } from './libraryLists';

const BASE = 'http://127.0.0.1:9';

describe('library lists from the maker host', () => {
  it.each<[string, Fetch, RegExp]>([
    ['a refused answer', async () => ({ ok: false, status: 503, json: async () => ({}) }), /503/],
    ['a failed request', async () => { throw new TypeError('Load failed'); }, /Load failed/],
    ['an answer that is not JSON', async () => ({ ok: true, json: async () => { throw new SyntaxError('Unexpected token <'); } }), /Unexpected token/],
  ])('%s reads an empty list and tells why', async (_name, fetchFn, why) => {
    const told: string[] = [];
    expect(await fetchCatalogue(BASE, fetchFn, (d) => told.push(d))).toEqual([]);
    expect(await fetchUtility(BASE, fetchFn, (d) => told.push(d))).toEqual([]);
    expect(told).toHaveLength(2);
    for (const detail of told) expect(detail).toMatch(why);
  });

  it('tells nothing for a list that was read, even an empty one', async () => {
    const told: string[] = [];
    const fetchFn: Fetch = async () => ({ ok: true, json: async () => ({ artists: [] }) });
    expect(await fetchCatalogue(BASE, fetchFn, (d) => told.push(d))).toEqual([]);
    expect(told).toEqual([]);
  });
});
