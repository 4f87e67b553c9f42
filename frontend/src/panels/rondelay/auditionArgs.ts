// The arguments of one region's audition and of its live setters.
import type { RegionName, RegionParams } from './forgeState';

export const REGION_PART: Record<RegionName, number> = { transient: 0, body: 1, tail: 2, overtone: 3 };

export function auditionFilters(region: RegionName, p: RegionParams) {
  const overtone = region === 'overtone';
  return {
    hpfEnabled: p.hpfOn, hpfHz: p.hpf, hpfResonance: overtone ? 0 : p.hpfRes,
    lpfEnabled: p.lpfOn, lpfHz: p.lpf, lpfResonance: overtone ? 0 : p.lpfRes,
  };
}

// Each region's own character values; the others are sent as 0, and the
// tail's mode always.
export function auditionCharacter(region: RegionName, p: RegionParams, tail: RegionParams) {
  return {
    pitchSemitones: p.pitch,
    volume: p.vol,
    part: REGION_PART[region],
    attack: region === 'transient' ? p.attack : 0,
    drive: region === 'body' ? p.sat : 0,
    tailDist: region === 'tail' ? p.dist : 0,
    tailMode: Math.round(tail.distMode),
    overtoneDist: region === 'overtone' ? p.resonance : 0,
    width: region === 'tail' ? p.width : 0,
  };
}

export function auditionArgs(region: RegionName, sampleId: number, p: RegionParams, tail: RegionParams) {
  const overtone = region === 'overtone';
  const character = auditionCharacter(region, p, tail);
  const filters = auditionFilters(region, p);
  return {
    sampleId,
    pitchSemitones: character.pitchSemitones,
    volume: character.volume,
    sourceStartMs: overtone ? 0 : p.start,
    ...filters,
    part: character.part,
    attack: character.attack,
    drive: character.drive,
    tailDist: character.tailDist,
    tailMode: character.tailMode,
    overtoneDist: character.overtoneDist,
    width: character.width,
    regionOptions: (p.mono ? 1 : 0) + (overtone && p.phaseInvert ? 2 : 0),
    regionFadeIn: overtone ? p.fadeIn : 0,
    regionFadeOut: overtone ? p.fadeOut : 0,
  };
}

const FILTER_KEYS = new Set(['hpf', 'hpfOn', 'hpfRes', 'lpf', 'lpfOn', 'lpfRes']);
const CHARACTER_KEYS = new Set(['pitch', 'vol', 'attack', 'sat', 'dist', 'distMode', 'resonance', 'width']);

export type LiveSetter = 'filters' | 'character' | null;

// Which live setter a knob change needs while its region plays; a moved
// frequency or resonance of a switched-off filter changes nothing audible.
export function liveSetterFor(key: string, p: RegionParams): LiveSetter {
  if (FILTER_KEYS.has(key)) {
    if ((key === 'hpf' || key === 'hpfRes') && !p.hpfOn) return null;
    if ((key === 'lpf' || key === 'lpfRes') && !p.lpfOn) return null;
    return 'filters';
  }
  return CHARACTER_KEYS.has(key) ? 'character' : null;
}

// Whether the change alters the forged sound at all.
export function changesSound(key: string, p: RegionParams): boolean {
  if ((key === 'hpf' || key === 'hpfRes') && !p.hpfOn) return false;
  if ((key === 'lpf' || key === 'lpfRes') && !p.lpfOn) return false;
  return true;
}
