import type { ComponentType } from 'react';
import { CORE_MODULES, type CoreModule } from '../../state/coreModules';
import { DravelPanel } from '../../panels/dravel/DravelPanel';
import { PlexwellPanel } from '../../panels/plexwell/PlexwellPanel';
import { RondelayPanel } from '../../panels/rondelay/RondelayPanel';

const PANELS: Record<CoreModule, ComponentType> = {
  classic: PlexwellPanel, snare: RondelayPanel, dravel: DravelPanel,
};

// All three panels stay mounted; the switch only decides which one shows.
export function PanelStage({ active, swapping }: { active: CoreModule; swapping: boolean }) {
  return (
    <section className={`panel-stage${swapping ? ' is-swapping' : ''}`} id="tessarine-panels">
      {CORE_MODULES.map((m) => {
        const Panel = PANELS[m];
        return (
          <div key={m} className={`panel-place${m === active ? ' is-shown' : ''}`} data-module={m}
            data-testid={`panel-${m}`} hidden={m !== active}>
            <Panel />
          </div>
        );
      })}
    </section>
  );
}
