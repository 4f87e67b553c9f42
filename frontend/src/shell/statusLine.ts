export const STATUS_ONE_LINE_MAX = 15;

// The status text as the display shows it: one line up to 15 characters,
// else two. One word is cut in half (the first half the longer); several
// words break where 4 x the longer line plus the difference is smallest.
export function splitStatusLine(text: string): [string] | [string, string] {
  if (text.length <= STATUS_ONE_LINE_MAX) return [text];
  const words = text.trim().split(/\s+/);
  if (words.length < 2) {
    const word = words[0] ?? '';
    const cut = Math.ceil(word.length / 2);
    return [word.slice(0, cut), word.slice(cut)];
  }
  let best: [string, string] = ['', ''];
  let bestCost = Infinity;
  for (let k = 1; k < words.length; k += 1) {
    const first = words.slice(0, k).join(' ');
    const second = words.slice(k).join(' ');
    const cost = 4 * Math.max(first.length, second.length) + Math.abs(first.length - second.length);
    if (cost < bestCost) {
      bestCost = cost;
      best = [first, second];
    }
  }
  return best;
}
