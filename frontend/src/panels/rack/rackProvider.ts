// The rack's part in workspace save and load.
import type { RackCapture, RackProvider, RackRestore } from '../../workspace/hooks';
import { SPECTRAL_GRID_DIVISIONS, type SpectralGridDivision } from '../../model/spectralGrid';
import { parsePresetsValue } from './presets';
import type { RackCard } from './rackCard';

export interface RackViewSettings { showSpectralGrid: boolean; spectralGridDivision: SpectralGridDivision }

export function createRackProvider(card: RackCard, view: RackViewSettings = { showSpectralGrid: false, spectralGridDivision: '1/4' }): RackProvider {
  return {
    capture(): RackCapture {
      card.keepStructure();
      const s = card.state;
      return {
        processingBySample: structuredClone(card.processingBySample),
        processingAutomationBySample: structuredClone(card.automationBySample),
        rackStructureBySample: structuredClone(card.structureBySample),
        effectChain: structuredClone(s.chain),
        effectInstanceSettings: structuredClone(s.instanceSettings),
        selectedRackPreset: s.selectedPreset,
        rackPresets: [...structuredClone(s.presets), ...structuredClone(card.presetExtras)],
        processingPreviewLoopEnabled: s.loop,
        showSpectralGrid: view.showSpectralGrid,
        spectralGridDivision: view.spectralGridDivision,
      };
    },
    restore(state: RackRestore) {
      card.restoreMaps(state);
      const parsed = parsePresetsValue(Array.isArray(state.rackPresets) ? state.rackPresets : []);
      card.presetExtras = parsed.ok ? parsed.extras : [];
      card.setPresets(parsed.ok ? parsed.presets : []);
      card.setLoop(state.processingPreviewLoopEnabled !== false);
      if (typeof state.showSpectralGrid === 'boolean') view.showSpectralGrid = state.showSpectralGrid;
      if (state.spectralGridDivision && SPECTRAL_GRID_DIVISIONS.includes(state.spectralGridDivision)) view.spectralGridDivision = state.spectralGridDivision;
    },
    switchOffLiveRoute: () => card.switchOffLiveRoute(),
  };
}
