import { Store } from './store';

// The page's own confirmation and message dialogs: one at a time, answered
// through a promise. (They replace the browser's blocking dialogs, which the
// web view may not show under automation.)
export interface ConfirmRequest { title: string; message: string; confirmLabel?: string }
export interface PageDialog {
  kind: 'confirm' | 'alert';
  title: string;
  message: string;
  confirmLabel: string;
  answer: (yes: boolean) => void;
}

export const pageDialogs = new Store<{ queue: PageDialog[] }>({ queue: [] });

function open(dialog: Omit<PageDialog, 'answer'>): Promise<boolean> {
  return new Promise((resolve) => {
    const entry: PageDialog = {
      ...dialog,
      answer: (yes) => {
        pageDialogs.set((s) => ({ queue: s.queue.filter((d) => d !== entry) }));
        resolve(yes);
      },
    };
    pageDialogs.set((s) => ({ queue: [...s.queue, entry] }));
  });
}

export function askConfirmation({ title, message, confirmLabel = 'YES' }: ConfirmRequest): Promise<boolean> {
  return open({ kind: 'confirm', title, message, confirmLabel });
}

// Shows "<heading>" then, after a blank line, the detail, the way failures read.
export function showMessage(text: string): Promise<void> {
  const [title, ...rest] = text.split('\n\n');
  return open({ kind: 'alert', title, message: rest.join('\n\n'), confirmLabel: 'OK' }).then(() => undefined);
}

export type Confirm = (request: ConfirmRequest) => Promise<boolean>;
export type Alert = (text: string) => void;
