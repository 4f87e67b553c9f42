// While one of our drags runs, the page selects no text: a selection left
// behind would turn the next press on it into the web view's own text drag.
let holds = 0;

const root = () => (typeof document !== 'undefined' ? document.documentElement : null);

export function holdPageSelection(): () => void {
  const element = root();
  if (!element) return () => {};
  holds += 1;
  element.classList.add('is-dragging');
  document.getSelection?.()?.removeAllRanges();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    if (holds === 0) element.classList.remove('is-dragging');
  };
}
