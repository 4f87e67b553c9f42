import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { startPointerDrag } from '../../../controls/pointerDrag';
import { Switch } from '../../../controls/Switch';
import type { RackModuleInstance } from '../../../model/rackChain';
import { useRackCardUi } from '../rackCardContext';
import { MODULE_TITLES, nearestModuleIndex } from '../rackModules';
import type { RackBaseSettings } from '../baseSettings';
import { MODULE_BODIES } from './ModuleBodies';

export const FLASH_MS = 190;

interface ModuleCardProps {
  module: RackModuleInstance;
  settings: RackBaseSettings;
  flashing: boolean;
  // The rack row, to find the module centres while dragging.
  row: () => HTMLElement | null;
  dragTarget: number | null;
  onDragTarget(index: number | null): void;
}

export function ModuleCard({ module, settings, flashing, row, dragTarget, onDragTarget }: ModuleCardProps) {
  const { card } = useRackCardUi();
  const [dragging, setDragging] = useState(false);
  const target = useRef<number | null>(null);
  const { title, subtitle } = MODULE_TITLES[module.effect];
  const Body = MODULE_BODIES[module.effect];

  const centres = () => [...(row()?.querySelectorAll<HTMLElement>('.rack-module') ?? [])].map((el) => {
    const rect = el.getBoundingClientRect();
    return rect.left + rect.width / 2;
  });

  const onTitlePress = (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    setDragging(true);
    target.current = null;
    startPointerDrag(event.nativeEvent, {
      onMove(move) {
        target.current = nearestModuleIndex(centres(), move.point.x);
        onDragTarget(target.current);
      },
      onEnd(end) {
        setDragging(false);
        onDragTarget(null);
        if (end.cancelled || target.current === null) return;
        card.move(module.instanceId, target.current);
        window.setTimeout(() => card.clearFlash(), FLASH_MS);
      },
    });
  };

  const classes = ['rack-module', 'hw-panel', dragging && 'rack-module--dragging', flashing && 'rack-module--flash',
    dragTarget !== null && 'rack-module--drop-target'].filter(Boolean).join(' ');
  return (
    <section className={classes} data-testid={`rack-module-${module.instanceId}`} data-effect={module.effect} data-duplicate={module.duplicate}>
      <header className="rack-module__header">
        <div className="rack-module__titles" onPointerDown={onTitlePress}>
          <span className="rack-module__title">{title}</span>
          <span className="rack-module__subtitle">{subtitle}</span>
        </div>
        {module.effect === 'deess' && settings.filterMode !== 'CEPS' ? (
          <Switch on={settings.filterSootpanEnabled} onLabel="SOOTPAN" offLabel="SOOTPAN" className="rack-module__sootpan"
            title="SOOTPAN: analogue noise, inconsistency & character"
            onToggle={(v) => card.setModule(module.instanceId, { filterSootpanEnabled: v })} />
        ) : null}
        <button type="button" className="rack-module__add" title="Duplicate this module" data-testid={`duplicate-${module.instanceId}`}
          onClick={() => card.duplicate(module.instanceId)}>+</button>
        {module.duplicate ? (
          <button type="button" className="rack-module__remove" title="Remove this copy" data-testid={`remove-${module.instanceId}`}
            onClick={() => card.remove(module.instanceId)}>×</button>
        ) : null}
      </header>
      <div className="rack-module__body"><Body instanceId={module.instanceId} settings={settings} /></div>
    </section>
  );
}
