import { useEffect, useRef, useState } from 'react';
import { CutName } from '../../controls/CutName';
import { useAnchoredPlacement } from '../../controls/pointerPlacement';
import { MY_SAMPLES, type PickerSource } from './sources';

interface Props {
  region: string;
  label: string;
  sources: PickerSource[];
  hasRoot: boolean;
  disabled?: boolean;
  onChoose(source: string, category: string): void;
  onChooseRoot(): void;
}

// The region's source menu: sources first, then the chosen source's categories.
export function SourcePicker({ region, label, sources, hasRoot, disabled, onChoose, onChooseRoot }: Props) {
  const [open, setOpen] = useState(false);
  const [source, setSource] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // The region cards sit low in the panel: the menu opens upwards when it can.
  useAnchoredPlacement(menu, 'above', 'start', 2, open ? `${source ?? ''}:${sources.length}` : null);
  useEffect(() => {
    if (!open) return undefined;
    const close = (e: PointerEvent) => { if (!root.current?.contains(e.target as Node)) setOpen(false); };
    const escape = (e: KeyboardEvent) => { if (e.key === 'Escape') setOpen(false); };
    window.addEventListener('pointerdown', close);
    window.addEventListener('keydown', escape);
    return () => { window.removeEventListener('pointerdown', close); window.removeEventListener('keydown', escape); };
  }, [open]);
  const shown = sources.find((s) => s.name === source);
  return (
    <div className="forge-picker" ref={root}>
      <button type="button" className="forge-picker__button" disabled={disabled} data-testid={`rondelay-picker-${region}`}
        title={label} onClick={() => { setOpen(!open); setSource(null); }}>
        <CutName text={label} />
      </button>
      {open ? (
        <div ref={menu} className="forge-picker__menu" role="menu" data-testid={`rondelay-picker-menu-${region}`}>
          {shown ? (
            <>
              <button type="button" className="forge-picker__back" onClick={() => setSource(null)}><CutName text={`‹ ${shown.name}`} /></button>
              {shown.name === MY_SAMPLES ? (
                <button type="button" className="forge-picker__entry forge-picker__entry--root" data-testid="rondelay-choose-root"
                  onClick={() => { setOpen(false); onChooseRoot(); }}>
                  {hasRoot ? 'CHANGE ROOT FOLDER' : 'CHOOSE ROOT FOLDER'}
                </button>
              ) : null}
              {shown.categories.length === 0 ? <span className="forge-picker__empty">NOTHING HERE YET</span> : null}
              {shown.categories.map((c) => (
                <button type="button" role="menuitem" key={c.value} className="forge-picker__entry"
                  data-testid="rondelay-category" data-value={c.value}
                  onClick={() => { setOpen(false); onChoose(shown.name, c.value); }}>
                  <CutName text={c.label} />
                </button>
              ))}
            </>
          ) : (
            sources.map((s) => (
              <button type="button" role="menuitem" key={s.name} className="forge-picker__entry"
                data-testid="rondelay-source" data-value={s.name} onClick={() => setSource(s.name)}>
                <CutName text={`${s.name} ›`} />
              </button>
            ))
          )}
        </div>
      ) : null}
    </div>
  );
}
