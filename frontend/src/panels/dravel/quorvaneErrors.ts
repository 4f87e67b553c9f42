// The resampling suite's error line: the service's reason without the
// channel's "Error:" and the command's "Invalid args ...:" prefixes.
const STATUS_LIMIT = 96;

export function cleanQuorvaneError(text: string): string {
  let rest = text.replace(/^Error:\s*/, '');
  rest = rest.replace(/^Invalid args[^:]*:\s*/, '');
  return rest.trim();
}

export function quorvaneErrorStatus(text: string): string {
  const reason = cleanQuorvaneError(text);
  return reason === '' ? 'QVRS ERROR' : `QVRS ERROR: ${reason.slice(0, STATUS_LIMIT)}`;
}

// ENVISIA tells an empty token wallet apart from every other failure.
export function envisiaErrorStatus(text: string): string {
  return text.includes('402') || /insufficient.*token/i.test(text) ? 'TOKEN BALANCE :(' : 'ENVISIA ERROR';
}
