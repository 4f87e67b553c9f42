// The mount point of the spectral editor stage inside the rack card: the
// stage registers its component once, and the card renders it in place of
// the 3D waveform while SPECTRO FILTER is shown.
import type { ComponentType } from 'react';
import type { TraySample } from '../../model/traySample';
import type { RackCard } from './rackCard';

export interface SpectralStageProps {
  card: RackCard;
  sample: TraySample;
}

// The header's SPECTRO FILTER button, drawn by the stage (loading text,
// picture background) when it is registered.
export interface SpectralToggleProps {
  card: RackCard;
  shown: boolean;
}

let stage: ComponentType<SpectralStageProps> | null = null;
let toggle: ComponentType<SpectralToggleProps> | null = null;
const listeners = new Set<() => void>();

export function registerSpectralStage(component: ComponentType<SpectralStageProps>, button?: ComponentType<SpectralToggleProps>): () => void {
  stage = component;
  toggle = button ?? null;
  for (const l of [...listeners]) l();
  return () => {
    if (stage === component) {
      stage = null;
      toggle = null;
    }
    for (const l of [...listeners]) l();
  };
}

export const spectralStage = () => stage;
export const spectralToggle = () => toggle;
export function onSpectralStageChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
