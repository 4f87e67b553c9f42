import { useEffect, useRef, useState } from 'react';

export interface MenuEntry { label: string; onChoose: () => void; testId?: string }

interface Props {
  menus: Record<'FILE' | 'SETTINGS', MenuEntry[]>;
  disabled: boolean;
}

// FILE and SETTINGS: opening one closes the other; choosing closes it.
export function Menus({ menus, disabled }: Props) {
  const [open, setOpen] = useState<'FILE' | 'SETTINGS' | null>(null);
  const host = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return undefined;
    const onDown = (event: MouseEvent) => {
      if (!host.current?.contains(event.target as Node)) setOpen(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(null);
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  useEffect(() => {
    if (disabled) setOpen(null);
  }, [disabled]);
  return (
    <div className="menus" ref={host}>
      {(Object.keys(menus) as Array<keyof Props['menus']>).map((name) => (
        <div className="menu" key={name}>
          <button type="button" className={`menu__button${open === name ? ' is-open' : ''}`} disabled={disabled}
            data-testid={`menu-${name.toLowerCase()}`} onClick={() => setOpen(open === name ? null : name)}>
            {name}
          </button>
          {open === name ? (
            <div className="menu__list" role="menu">
              {menus[name].map((entry) => (
                <button type="button" role="menuitem" key={entry.label} className="menu__entry" data-testid={entry.testId}
                  onClick={() => { setOpen(null); entry.onChoose(); }}>
                  {entry.label}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ))}
    </div>
  );
}
