// The tray names of PLEXWELL results and the short names of morph sources.
import { baseName, sanitizeName, withoutV1 } from '../../model/trayNames';

const AUDIO_EXTENSION = /\.(?:wav|wave|aif|aiff|flac|mp3|ogg)$/i;
const SHORT_MAX = 20;

export interface PlexwellAnswer {
  name: string;
  nativePath: string;
  generationId: string;
  sourceA: string;
  sourceB: string;
  mode?: string;
  stems?: Record<string, Record<string, unknown>>;
}

// How a locked tray source is shown on its side.
export function shortSourceName(name: string | null | undefined): string {
  const plain = baseName(name ?? '').replace(AUDIO_EXTENSION, '').replace(/^TSSRN[_-]/i, '');
  const shown = plain || 'TRAY SOUND';
  return shown.length > SHORT_MAX ? `${shown.slice(0, 11)}…${shown.slice(-7)}` : shown;
}

export function cleanedSourceName(part: string): string {
  const stem = baseName(part.trim()).replace(AUDIO_EXTENSION, '').replace(/^(?:TESSRN|TSSRN)[_-]/i, '').trim();
  return sanitizeName(stem) || 'CURRENT_MONTH_SAMPLE';
}

export function classicTrayName(answer: PlexwellAnswer, monthPack: boolean): string {
  if (monthPack && answer.sourceA) {
    return `TESSRN_${answer.sourceA.split(',').map(cleanedSourceName).join('_X_')}.wav`;
  }
  return withoutV1(answer.name);
}

export function morphTrayName(answer: PlexwellAnswer, eitherMonthPack: boolean): string {
  if (eitherMonthPack) {
    return `TESSRN_${cleanedSourceName(answer.sourceA)}X${cleanedSourceName(answer.sourceB)}_Morph.wav`;
  }
  return withoutV1(answer.name);
}

export function layerExportName(layer: string, sourceName: string | null | undefined): string {
  return `TSSRN_LAYER_${layer.toUpperCase()}_${sourceName || `${layer}.wav`}`;
}
