import { describe, expect, it } from 'vitest';
import { defaultForgeState, type RondelayPanelState } from './forgeState';
import * as joins from './joins';
import { fractionToPosition, positionToFraction, rescalePositions, rulerMarks, unitsToMs } from './timeline';

describe('the two timelines', () => {
  it.each([
    // units, RATTLEX, bpm, ms, drawn at
    [250, false, 120, 1000, 0.25],
    [1000, false, 172, (60000 / 172) * 8, 1],
    [100, true, 172, 100, 0.5],
    [400, true, 90, 400, 1],
    [25, true, 120, 25, 0.25],
  ])('%s units (RATTLEX %s, %s bpm) are %s ms drawn at %s', (units, snare, bpm, ms, fraction) => {
    expect(unitsToMs(units, snare, bpm)).toBeCloseTo(ms, 6);
    expect(positionToFraction(units, snare)).toBeCloseTo(fraction, 9);
    expect(fractionToPosition(fraction, snare)).toBeCloseTo(units, 6);
  });

  it('a pointer past either edge stays on the timeline', () => {
    expect(fractionToPosition(-0.2, true)).toBe(0);
    expect(fractionToPosition(1.3, true)).toBe(400);
    expect(fractionToPosition(1.3, false)).toBe(1000);
  });

  it('rulers: beats on half beats, RATTLEX every 25 ms, ms every eighth', () => {
    const beats = rulerMarks('beats', false, 120);
    expect(beats).toHaveLength(17);
    expect(beats.filter((m) => m.label).map((m) => m.label)).toEqual(['1.1', '1.2', '1.3', '1.4', '2.1', '2.2', '2.3', '2.4', '3.1']);
    const rattlex = rulerMarks('ms', true, 120);
    expect(rattlex).toHaveLength(17);
    expect(rattlex[4].fraction).toBeCloseTo(Math.sqrt(100 / 400));
    expect(rattlex.filter((m) => m.label).length).toBe(9);
    expect(rulerMarks('ms', false, 120).map((m) => m.label)).toEqual(['0', '500', '1000', '1500', '2000', '2500', '3000', '3500', '4000']);
  });

  it('switching timelines rescales every position into the new range and back', () => {
    const normal = { transientEnd: 250, bodyEnd: 750, overtoneOffset: 190, overtoneTrimStart: 0, overtoneTrimEnd: 620 };
    const rattlex = rescalePositions(normal, true);
    expect(rattlex).toEqual({ transientEnd: 100, bodyEnd: 300, overtoneOffset: 76, overtoneTrimStart: 0, overtoneTrimEnd: 248 });
    expect(rescalePositions(rattlex, false)).toEqual(normal);
    // Defaults (body end at the timeline end) land on the new end.
    expect(rescalePositions({ ...normal, transientEnd: 1000, bodyEnd: 1000 }, true)).toMatchObject({ transientEnd: 400, bodyEnd: 400 });
  });

  it('a rescaled overtone trim keeps its 60-unit minimum', () => {
    const r = rescalePositions({ transientEnd: 0, bodyEnd: 0, overtoneOffset: 0, overtoneTrimStart: 500, overtoneTrimEnd: 560 }, true);
    expect(r.overtoneTrimEnd - r.overtoneTrimStart).toBeGreaterThanOrEqual(60);
  });
});

function layout(change: Partial<RondelayPanelState> = {}): RondelayPanelState {
  return { ...defaultForgeState(), ...change };
}

// Applies the rules in turn, as the panel does.
function run(s: RondelayPanelState, steps: Array<(s: RondelayPanelState, m: joins.JoinMemory) => Partial<RondelayPanelState>>) {
  const memory = joins.emptyJoinMemory();
  let current = s;
  for (const step of steps) current = { ...current, ...step(current, memory) };
  return current;
}

describe('region switches and joins', () => {
  it.each([
    // name, mode, steps, expected
    ['a loaded transient alone runs to the end', false, [(s: RondelayPanelState) => joins.transientLoaded({ ...s, transientEnd: 300 })],
      { transientEnabled: true, transientEnd: 1000 }],
    ['body on: the transient ends at a third', false, [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m)],
      { bodyEnabled: true, transientEnd: 333 }],
    ['RATTLEX body on: a third of 400', true, [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m)],
      { transientEnd: 133 }],
    ['tail on with the body off: the transient follows the body end at two thirds', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m)], { tailEnabled: true, bodyEnd: 667, transientEnd: 667 }],
    ['body on with the tail on is limited by the body end', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m),
        (s: RondelayPanelState) => joins.dragBodyEnd(s, 200, joins.emptyJoinMemory()),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m)],
      { bodyEnd: 200, transientEnd: 200 }],
    ['body off remembers the transient end and moves it to the end', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m), (s: RondelayPanelState) => joins.dragTransientEnd(s, 410),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, false, m)],
      { bodyEnabled: false, transientEnd: 1000 }],
    ['body back on restores the remembered end', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m), (s: RondelayPanelState) => joins.dragTransientEnd(s, 410),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, false, m), (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m)],
      { bodyEnabled: true, transientEnd: 410 }],
    ['tail off and on restores the body-end ratio', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchBody(s, true, m), (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.dragBodyEnd(s, 800, m), (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, false, m),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m)],
      { tailEnabled: true, bodyEnd: 800, transientEnd: 333 }],
    ['a remembered ratio at the edge gives two thirds again', false,
      [(s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m), (s: RondelayPanelState, m: joins.JoinMemory) => joins.dragBodyEnd(s, 3, m),
        (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, false, m), (s: RondelayPanelState, m: joins.JoinMemory) => joins.switchTail(s, true, m)],
      { bodyEnd: 667 }],
  ] as const)('%s', (_name, snareMode, steps, expected) => {
    const start = layout({ snareMode, transientEnd: snareMode ? 400 : 1000, bodyEnd: snareMode ? 400 : 1000 });
    expect(run(start, steps as never)).toMatchObject(expected);
  });

  it.each([
    // handle, mode, body, tail, bodyEnd, transientEnd, pointer, expected
    ['transient', false, true, false, 1000, 300, 990.4, { transientEnd: 940 }],
    ['transient', false, true, true, 500, 300, 700, { transientEnd: 500 }],
    ['transient', true, true, false, 400, 100, -5, { transientEnd: 0 }],
    ['transient', true, true, false, 400, 100, 399, { transientEnd: 390 }],
    ['body', false, true, true, 600, 300, 100, { bodyEnd: 300 }],
    ['body', false, false, true, 600, 600, 1, { bodyEnd: 5, transientEnd: 5 }],
    ['body', true, false, true, 200, 200, 0, { bodyEnd: 2, transientEnd: 2 }],
    ['body', true, true, true, 200, 50, 395, { bodyEnd: 390, transientEnd: 50 }],
  ] as const)('dragging the %s handle (RATTLEX %s, body %s, tail %s)', (handle, snareMode, bodyEnabled, tailEnabled, bodyEnd, transientEnd, pointer, expected) => {
    const s = layout({ snareMode, bodyEnabled, tailEnabled, bodyEnd, transientEnd });
    const change = handle === 'transient' ? joins.dragTransientEnd(s, pointer) : joins.dragBodyEnd(s, pointer, joins.emptyJoinMemory());
    expect({ ...s, ...change }).toMatchObject(expected);
  });

  it.each([
    // mode, offset, trimStart, trimEnd, dragged to, expected offset
    [false, 190, 0, 620, 900, 380],
    [false, 190, 100, 620, -400, -100],
    [true, 50, 0, 620, -900, -600],
    [true, 50, 30, 200, 1000, 350],
  ])('the overtone box (RATTLEX %s) stays in its range', (snareMode, overtoneOffset, overtoneTrimStart, overtoneTrimEnd, to, expected) => {
    const s = layout({ snareMode, overtoneOffset, overtoneTrimStart, overtoneTrimEnd });
    expect(joins.dragOvertoneBox(s, to).overtoneOffset).toBe(expected);
  });

  it('overtone trims keep 60 units between them inside the 620-unit box', () => {
    const s = layout({ overtoneTrimStart: 100, overtoneTrimEnd: 300 });
    expect(joins.dragOvertoneTrimStart(s, 280).overtoneTrimStart).toBe(240);
    expect(joins.dragOvertoneTrimStart(s, -20).overtoneTrimStart).toBe(0);
    expect(joins.dragOvertoneTrimEnd(s, 120).overtoneTrimEnd).toBe(160);
    expect(joins.dragOvertoneTrimEnd(s, 900).overtoneTrimEnd).toBe(620);
  });

  it('a dropped region lands by where it falls on the timeline', () => {
    const s = layout({ transientEnd: 300, bodyEnd: 700, tailEnabled: true });
    expect([100, 299, 300, 699, 700, 999].map((p) => joins.dropTarget(s, p)))
      .toEqual(['transient', 'transient', 'body', 'body', 'tail', 'tail']);
    expect(joins.dropTarget({ ...s, tailEnabled: false }, 900)).toBe('body');
  });
});
