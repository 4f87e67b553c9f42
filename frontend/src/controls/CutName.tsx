import './controls.css';

// Characters kept whole at the end: an extension and a version or counter
// ("_Bass_12345.wav", "_Remodel_v2.wav").
export const CUT_NAME_TAIL = 14;

export function cutNameParts(text: string, tail = CUT_NAME_TAIL): [string, string] {
  if (text.length <= tail) return ['', text];
  return [text.slice(0, -tail), text.slice(-tail)];
}

// A name too long for its box loses its middle, not its end, so entries
// that differ only near the end stay apart. The text stays whole for
// readers of textContent and in the tooltip.
export function CutName({ text, className, testId }: { text: string; className?: string; testId?: string }) {
  const [head, tail] = cutNameParts(text);
  return (
    <span className={`cut-name${className ? ` ${className}` : ''}`} title={text} data-testid={testId}>
      {head ? <span className="cut-name__head">{head}</span> : null}
      <span className="cut-name__tail">{tail}</span>
    </span>
  );
}
