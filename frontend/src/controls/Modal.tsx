import { useEffect, useRef, type ReactNode } from 'react';

// Open dialogs, newest last: Escape closes only the one on top.
const openModals: object[] = [];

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
  const self = useRef({});
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const me = self.current;
    openModals.push(me);
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && openModals.at(-1) === me) close.current?.();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('keydown', onKey);
      openModals.splice(openModals.indexOf(me), 1);
    };
  }, []);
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
