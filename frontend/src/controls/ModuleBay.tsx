import type { ReactNode } from 'react';

// The frame every core-module panel sits in.
export function ModuleBay({ title, subtitle, children }: { title: string; subtitle: string; children?: ReactNode }) {
  return (
    <div className="module-bay hw-panel">
      <header className="module-bay__header">
        <span className="module-bay__title">{title}</span>
        <span className="module-bay__subtitle">{subtitle}</span>
      </header>
      <div className="module-bay__body">{children}</div>
    </div>
  );
}

export function BaySlots({ names }: { names: string[] }) {
  return (
    <div className="bay-slots">
      {names.map((n) => (
        <div className="bay-slot" key={n}>
          <span className="bay-slot__name">{n}</span>
          <span className="bay-slot__state">STANDBY</span>
        </div>
      ))}
    </div>
  );
}
