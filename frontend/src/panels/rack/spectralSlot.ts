// The mount point of the spectral editor stage inside the rack card: the
// stage registers its component once, and the card renders it in place of
// the 3D waveform while SPECTRO FILTER is shown.
import type { ComponentType } from 'react';
import type { TraySample } from '../tray/traySample';
import type { RackCard } from './rackCard';

export interface SpectralStageProps {
  card: RackCard;
  sample: TraySample;
}

let stage: ComponentType<SpectralStageProps> | null = null;
const listeners = new Set<() => void>();

export function registerSpectralStage(component: ComponentType<SpectralStageProps>): () => void {
  stage = component;
  for (const l of [...listeners]) l();
  return () => {
    if (stage === component) stage = null;
    for (const l of [...listeners]) l();
  };
}

export const spectralStage = () => stage;
export function onSpectralStageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
