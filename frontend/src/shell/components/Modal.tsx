import { useEffect, type ReactNode } from 'react';

interface ModalProps {
  title: string;
  subtitle?: string;
  // Escape and a click on the backdrop close it when this is given.
  onClose?: () => void;
  className?: string;
  testId?: string;
  children: ReactNode;
}

export function Modal({ title, subtitle, onClose, className, testId, children }: ModalProps) {
  useEffect(() => {
    if (!onClose) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onClose?.(); }}>
      <div className={`modal ${className ?? ''}`} role="dialog" aria-modal="true" aria-label={title} data-testid={testId}>
        <header className="modal__header">
          <h2 className="modal__title">{title}</h2>
          {subtitle ? <div className="modal__subtitle">{subtitle}</div> : null}
        </header>
        {children}
      </div>
    </div>
  );
}
