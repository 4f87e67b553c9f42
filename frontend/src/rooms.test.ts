import { describe, expect, it } from 'vitest';

// The page's rooms, lowest first (see frontend/README.md). A file imports
// its own room or a room on a lower step; a panel never imports another.
const STEPS: readonly (readonly string[])[] = [
  ['native', 'polling'],
  ['launch'],
  ['state'],
  ['controls', 'displays'],
  ['model', 'routing'],
  ['workspace'],
  ['requests', 'testing'],
  ['panels'],
  ['shell'],
  ['main.tsx'],
];

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// Tests stand in their file's room too: a panel's tests reach no other panel.
const tests = import.meta.glob(['./**/*.test.ts', './**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const IMPORT = /(?:^|[^\w.])(?:import|export)\s*(?:type\s+)?(?:[^'"`;]*?\sfrom\s*)?['"](\.{1,2}\/[^'"]+)['"]|import\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/gm;

function joinPath(fromFile: string, specifier: string): string {
  const parts = fromFile.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

function resolve(fromFile: string, specifier: string): string | null {
  const base = joinPath(fromFile, specifier);
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((candidate) => candidate in sources) ?? null;
}

// "./panels/rack/spectral/x.ts" is in "panels/rack"; "./state/x.ts" in "state".
function roomOf(file: string): string {
  const [first, second, third] = file.replace(/^\.\//, '').split('/');
  if (first === 'panels' && third !== undefined) return `panels/${second}`;
  return first;
}

function stepOf(room: string): number {
  const step = STEPS.findIndex((rooms) => rooms.includes(room.split('/')[0]));
  if (step < 0) throw new Error(`${room} has no step in the rooms list`);
  return step;
}

const importsOf = (files: Record<string, string>): Array<[string, string]> => Object.entries(files).flatMap(([file, text]) =>
  [...text.matchAll(IMPORT)].flatMap((m): Array<[string, string]> => {
    const specifier = m[1] ?? m[2];
    // A stylesheet goes with the file that draws with it.
    if (specifier.endsWith('.css')) return [];
    const target = resolve(file, specifier);
    if (!target) throw new Error(`${file}: ${specifier} does not resolve to a source file`);
    return [[file, target]];
  }),
);

const edges = importsOf(sources);
const isPanel = (room: string) => room.startsWith('panels/');

describe('the rooms of the page', () => {
  it('finds the page to walk', () => {
    expect(sources['./main.tsx']).toBeDefined();
    expect(edges.length).toBeGreaterThan(100);
  });

  it('imports only downwards: no room imports one on its own step or above, no panel another panel', () => {
    const upwards = edges
      .filter(([from, to]) => roomOf(from) !== roomOf(to) && stepOf(roomOf(to)) >= stepOf(roomOf(from)))
      .map(([from, to]) => `${from} -> ${to}`);
    expect(upwards).toEqual([]);
  });

  it('keeps the tests of a panel out of the other panels', () => {
    const across = importsOf(tests)
      .filter(([from, to]) => isPanel(roomOf(from)) && isPanel(roomOf(to)) && roomOf(from) !== roomOf(to))
      .map(([from, to]) => `${from} -> ${to}`);
    expect(across).toEqual([]);
  });

  it('has no circle of imports between files', () => {
    const next = new Map<string, string[]>();
    for (const [from, to] of edges) next.set(from, [...(next.get(from) ?? []), to]);
    const done = new Set<string>();
    const path: string[] = [];
    const circles: string[] = [];
    const visit = (file: string) => {
      const at = path.indexOf(file);
      if (at >= 0) {
        circles.push([...path.slice(at), file].join(' -> '));
        return;
      }
      if (done.has(file)) return;
      path.push(file);
      for (const to of next.get(file) ?? []) visit(to);
      path.pop();
      done.add(file);
    };
    for (const file of Object.keys(sources)) visit(file);
    expect(circles).toEqual([]);
  });
});
