import './controls.css';

// The two halves a name is shown in; each gives up the same share of its
// width when the name does not fit.
export function cutNameParts(text: string): [string, string] {
  const characters = [...text];
  const half = Math.floor(characters.length / 2);
  return [characters.slice(0, half).join(''), characters.slice(half).join('')];
}

// A name too long for its box loses its middle (the ellipsis sits inside),
// keeping its start and its end, so entries that differ only near the end
// stay apart; a name that fits is shown whole. The head ends in the
// ellipsis, the tail is shown from its right edge (its left is what goes).
// The text stays whole for readers of textContent and in the tooltip.
export function CutName({ text, className, testId }: { text: string; className?: string; testId?: string }) {
  const [head, tail] = cutNameParts(text);
  return (
    <span className={`cut-name${className ? ` ${className}` : ''}`} title={text} data-testid={testId}>
      {head ? <span className="cut-name__head">{head}</span> : null}
      <span className="cut-name__tail"><span dir="ltr">{tail}</span></span>
    </span>
  );
}
