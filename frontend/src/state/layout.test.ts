import { describe, expect, it } from 'vitest';
import { isWindowTooSmall, layoutScale, storedViewMode } from './layout';

describe('layout', () => {
  it('scales by the tighter side, at most threefold', () => {
    expect(layoutScale(1320, 792, 'laptop')).toBe(1);
    expect(layoutScale(2640, 900, 'desktop')).toBe(1);
    expect(layoutScale(660, 2000, 'laptop')).toBe(0.5);
    expect(layoutScale(10000, 10000, 'laptop')).toBe(3);
  });

  it('replaces the page below 800 x 600', () => {
    expect(isWindowTooSmall(799, 600)).toBe(true);
    expect(isWindowTooSmall(800, 599)).toBe(true);
    expect(isWindowTooSmall(800, 600)).toBe(false);
  });

  it('reads the view mode as laptop unless it is exactly desktop', () => {
    expect(storedViewMode('desktop')).toBe('desktop');
    expect(storedViewMode('Desktop')).toBe('laptop');
    expect(storedViewMode(null)).toBe('laptop');
  });
});
