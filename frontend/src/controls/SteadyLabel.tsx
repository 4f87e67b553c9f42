import './controls.css';

// A label as wide as the widest of the texts its control can show, whichever
// it shows now, so the boxes beside the control never move when it changes.
// The other texts (two at most) lie hidden in the same place as generated
// content: the element's own text stays the one shown.
export function SteadyLabel({ text, others }: { text: string; others: readonly string[] }) {
  return (
    <span className="steady-label" data-other-a={others[0] ?? ''} data-other-b={others[1] ?? ''}>
      <span className="steady-label__text">{text}</span>
    </span>
  );
}
