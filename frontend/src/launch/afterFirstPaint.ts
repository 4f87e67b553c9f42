// Runs a task once the next frame has been painted, so what the first paint
// does not show is fetched and run after it. A window that draws no frame yet
// runs the task a second later all the same.
export const FIRST_PAINT_FALLBACK_MS = 1000;

export function afterFirstPaint(task: () => void): void {
  let ran = false;
  const run = () => {
    if (ran) return;
    ran = true;
    task();
  };
  requestAnimationFrame(() => setTimeout(run, 0));
  setTimeout(run, FIRST_PAINT_FALLBACK_MS);
}

export const firstPaintDone = (): Promise<void> => new Promise((resolve) => afterFirstPaint(resolve));
