import { describe, expect, it } from 'vitest';
import { fakeChannel } from '../testing/fakeChannel';
import { makerApiBase, makerUrl } from './makerHost';

describe('maker host', () => {
  it('asks the desktop for the API host', async () => {
    const fake = fakeChannel({ desktop_maker_api_base: 'http://127.0.0.1:5000' });
    await expect(makerApiBase(fake.channel)).resolves.toBe('http://127.0.0.1:5000');
    expect(fake.names()).toEqual(['desktop_maker_api_base']);
  });

  it('keeps answer URLs on the API host', () => {
    const base = 'https://api.example.com';
    const cases: Array<[string, string | null]> = [
      ['/samples/uploads/a.wav', 'https://api.example.com/samples/uploads/a.wav'],
      ['https://api.example.com/previews/b.wav', 'https://api.example.com/previews/b.wav'],
      ['https://API.example.com:443/x', 'https://api.example.com/x'],
      ['https://evil.example.com/x', null],
      ['//evil.example.com/x', null],
      ['http://api.example.com/x', null],
      ['https://api.example.com:8443/x', null],
      ['https://user@api.example.com/x', null],
      ['javascript:alert(1)', null],
      ['data:audio/wav;base64,AAAA', null],
    ];
    for (const [input, expected] of cases) expect(makerUrl(base, input), input).toBe(expected);
    expect(makerUrl('http://127.0.0.1:5000/base/', 'previews/c.wav')).toBe('http://127.0.0.1:5000/base/previews/c.wav');
    expect(makerUrl('not a url', '/x')).toBeNull();
  });
});
