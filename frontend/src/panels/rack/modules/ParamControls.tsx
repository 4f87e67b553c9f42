import { Knob } from '../../../controls/Knob';
import { Slider } from '../../../controls/Slider';
import { rangeSensitivity, RING_SENSITIVITY } from '../../../controls/knobMath';
import { useStore } from '../../../state/store';
import { automatableParam, curveValueAt, denormaliseValue } from '../../../controls/automation/automationParams';
import type { RackBaseSettings } from '../baseSettings';
import { useAutomationPlayhead, useRackCardUi } from '../rackCardContext';

type NumberKey = { [K in keyof RackBaseSettings]: RackBaseSettings[K] extends number ? K : never }[keyof RackBaseSettings];

export interface ParamProps {
  instanceId: string;
  settings: RackBaseSettings;
  param: NumberKey;
  label: string;
  min?: number;
  max?: number;
  step?: number;
  format?: (v: number) => string;
  fine?: 'ring' | 'range';
  kind?: 'knob' | 'slider' | 'fader';
  scale?: 'linear' | 'log';
  round?: boolean;
}

// A knob or slider bound to one module setting, showing its automation at
// the playhead and opening the automation menu on a right click.
export function Param({ instanceId, settings, param, label, min = 0, max = 100, step, format, fine = 'ring', kind = 'knob', scale, round }: ParamProps) {
  const { card, openAutomationMenu } = useRackCardUi();
  const points = useStore(card.store, (s) => s.automation[instanceId]?.[param]);
  const meta = automatableParam(param);
  const automated = Boolean(meta && points && points.length > 0);
  const playhead = useAutomationPlayhead(automated);
  let shown: number | undefined;
  if (meta && points && automated && playhead.active) {
    const y = curveValueAt(points, playhead.progress);
    if (y !== null) shown = denormaliseValue(meta, y);
  }
  const value = settings[param];
  const onChange = (v: number) => card.setModule(instanceId, { [param]: round ? Math.round(v) : v } as Partial<RackBaseSettings>);
  const onContextMenu = meta ? (e: React.MouseEvent) => openAutomationMenu({ instanceId, key: param, x: e.clientX, y: e.clientY, value }) : undefined;
  const testId = `param-${instanceId}-${param}`;
  if (kind !== 'knob') {
    return <Slider label={label} value={value} min={min} max={max} step={step} scale={scale} orientation={kind === 'fader' ? 'vertical' : 'horizontal'}
      format={format} shownValue={shown} onChange={onChange} onContextMenu={onContextMenu} testId={testId} />;
  }
  return <Knob label={label} value={value} min={min} max={max} step={step} format={format} shownValue={shown} scale={scale}
    sensitivity={fine === 'range' ? rangeSensitivity(min, max) : RING_SENSITIVITY}
    onChange={onChange} onContextMenu={onContextMenu} testId={testId} />;
}
