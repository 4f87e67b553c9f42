import { describe, expect, it } from 'vitest';
import { panelPicture, storedSkin } from './skins';

describe('skins', () => {
  it('falls back to machine for anything unlisted', () => {
    expect(storedSkin('aztec')).toBe('aztec');
    expect(storedSkin('Aztec')).toBe('machine');
    expect(storedSkin(null)).toBe('machine');
  });
  it('names one panel picture per skin', () => {
    expect(panelPicture('original')).toBe('/tone-warden-panel.png');
    expect(panelPicture('alien')).toBe('/tone-warden-panel_alien.png');
  });
});
