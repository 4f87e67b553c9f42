// Native file dialogs of the real window, driven with xdotool under Xvfb.
import { execFileSync } from 'node:child_process';

// The GTK chooser as a producer uses it: find its window, focus it, type a
// path into its location field and accept. Answers when (Date.now()) the
// accepting key went to the chooser.
function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20_000 }).trim();
}
export function chooseInDialog(title, path, { selectName = false } = {}) {
  const window = xdotool('search', '--sync', '--onlyvisible', '--name', title).split('\n')[0];
  xdotool('windowfocus', '--sync', window);
  // The chooser needs a moment after mapping before it takes keys.
  execFileSync('sleep', ['0.5']);
  if (selectName) xdotool('key', '--window', window, '--clearmodifiers', 'ctrl+a');
  else xdotool('key', '--window', window, '--clearmodifiers', 'ctrl+l');
  xdotool('type', '--window', window, '--delay', '15', path);
  execFileSync('sleep', ['0.3']);
  const accepted = Date.now();
  xdotool('key', '--window', window, 'Return');
  return accepted;
}
