// The stage's own HEAT: a saturator put first in the chain after the edit
// (POST), or rendered into the audio before the first cut (PRE).
import { defaultBaseSettings, type HeatMode } from '../baseSettings';
import { buildRackSettingsJson, buildRackSettings } from '../rackSettingsJson';
import type { SpectralTool } from './strokeGeometry';

export const SPECTRO_HEAT_ID = 'spectro-heat';
export type HeatPosition = 'pre' | 'post';
export interface SpectralHeat { enabled: boolean; mode: HeatMode; drive: number; mix: number }
export const defaultSpectralHeat = (): SpectralHeat => ({ enabled: false, mode: 'bleed', drive: 25, mix: 50 });
export const PRE_HEAT_BAKED = 'PRE HEAT IS BAKED — RESET SPECTRO FILTER TO CHANGE IT';

export const heatTool = (tool: SpectralTool) => tool === 'blackhole' || tool === 'erase';

function heatBase(heat: SpectralHeat, enabled: boolean) {
  return { ...defaultBaseSettings(), heatEnabled: enabled, heatMode: heat.mode, heatDrive: heat.drive, heatMix: heat.mix };
}

// The rack JSON of the one heat module a PRE HEAT render goes through.
export function preHeatJson(heat: SpectralHeat, bpm: number): string {
  return buildRackSettingsJson({
    base: heatBase(heat, heat.enabled), chain: [{ instanceId: SPECTRO_HEAT_ID, effect: 'heat', duplicate: false }],
    instanceSettings: {}, automation: {}, bpm,
  });
}

export interface StageHeatState { heat: SpectralHeat; position: HeatPosition; baked: boolean; tool: SpectralTool }

// The card's rack JSON with the stage's heat module first.
export function stageRackJson(cardJson: string, state: StageHeatState, bpm: number): string {
  const card = JSON.parse(cardJson) as Record<string, unknown>;
  const on = heatTool(state.tool) && state.heat.enabled && (state.position === 'post' || !state.baked);
  const module = (buildRackSettings({
    base: heatBase(state.heat, on), chain: [{ instanceId: SPECTRO_HEAT_ID, effect: 'heat', duplicate: false }],
    instanceSettings: {}, automation: {}, bpm,
  }).rackModules as unknown[])[0];
  const order = Array.isArray(card.chainOrder) ? card.chainOrder : [];
  const modules = Array.isArray(card.rackModules) ? card.rackModules : [];
  return JSON.stringify({ ...card, chainOrder: ['heat', ...order], rackModules: [module, ...modules] });
}

export const REFRESH_KEY = 'spectroPreviewRefreshCacheId';
export function withRefreshKey(json: string, playingId: number): string {
  return JSON.stringify({ ...(JSON.parse(json) as object), [REFRESH_KEY]: playingId });
}

// The refresh found no preview to swap (engine code 6), compared exactly.
export function previewHadEnded(message: string): boolean {
  const match = /native processing preview error: (-?\d+)\s*$/.exec(message);
  return match !== null && Number(match[1]) === 6;
}
