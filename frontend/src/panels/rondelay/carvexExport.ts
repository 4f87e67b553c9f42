// CARVEX: the forge rendered to a file, and the tray entry the shell makes
// of it.
import type { CommandChannel } from '../../native/commandChannel';
import type { TraySample } from '../../model/traySample';
import { exportParams, missingSamples, type CarvexEffects, type RegionSampleIds } from './composite';
import { REGIONS, regionEnabledKey, type RondelayPanelState } from './forgeState';

export interface ForgeRender {
  name: string;
  path: string;
  generationMs: number;
  sourceNames: string[];
  sourceArtists: string[];
}

export interface CarvexInputs {
  channel: CommandChannel;
  state: RondelayPanelState;
  samples: RegionSampleIds;
  bpm: number;
  effects: CarvexEffects;
  syncAutomation(): Promise<void>;
  now(): number;
}

export async function renderForge(input: CarvexInputs): Promise<ForgeRender> {
  const missing = missingSamples(input.state, input.samples);
  if (missing.length > 0) throw `The forge needs audio for: ${missing.join(', ')}`;
  await input.syncAutomation();
  const path = await input.channel<unknown>('export_kilnworth_preview',
    exportParams(input.state, input.samples, input.bpm, input.effects));
  if (typeof path !== 'string' || path === '') throw 'The forge export answered no file';
  const ms = input.now();
  const enabled = REGIONS.filter((r) => input.state[regionEnabledKey(r)] && input.state.regions[r]);
  return {
    name: `Kilnworth_${ms}.wav`,
    path,
    generationMs: ms,
    sourceNames: enabled.map((r) => input.state.regions[r]!.name),
    sourceArtists: enabled.map((r) => input.state.artists[r]),
  };
}

export const FORGE_ARTIST = 'THE FORGE';

export function forgeTrayEntry(render: ForgeRender, id: number, fiveDigitId: number,
  isRestricted: (text: string) => boolean): TraySample {
  return {
    id,
    name: `TSSRN_Rondelay_${fiveDigitId}.wav`,
    url: render.path,
    native_path: render.path,
    native_cache_id: null,
    artistA: FORGE_ARTIST,
    qvrsRestricted: [...render.sourceNames, ...render.sourceArtists].some(isRestricted),
    generationId: `forge-${render.generationMs}`,
  };
}
