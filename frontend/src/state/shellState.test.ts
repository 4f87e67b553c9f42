// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MODULE_SWAP_MS } from './coreModules';
import { readSkin, readViewMode, writeSkin, SKIN_KEY, VIEW_MODE_KEY } from './preferences';
import { initialShellState, Shell } from './shellState';

function memoryStorage(values: Record<string, string> = {}) {
  return {
    values,
    getItem: (k: string) => (k in values ? values[k] : null),
    setItem: (k: string, v: string) => { values[k] = v; },
  };
}

const refusing = {
  getItem: () => { throw new Error('SecurityError'); },
  setItem: () => { throw new Error('QuotaExceededError'); },
};

describe('stored skin and view mode', () => {
  it.each([
    ['aztec', 'aztec'], ['original', 'original'], ['AZTEC', 'machine'], ['', 'machine'], ['tone-warden', 'machine'],
  ])('skin %j reads as %s', (stored, skin) => {
    expect(readSkin(memoryStorage({ [SKIN_KEY]: stored }))).toBe(skin);
  });

  it.each([['desktop', 'desktop'], ['laptop', 'laptop'], ['big screen', 'laptop'], ['DESKTOP', 'laptop']])(
    'view %j reads as %s', (stored, mode) => {
      expect(readViewMode(memoryStorage({ [VIEW_MODE_KEY]: stored }))).toBe(mode);
    },
  );

  it('falls back when nothing is stored or storage refuses', () => {
    expect(readSkin(memoryStorage())).toBe('machine');
    expect(readViewMode(memoryStorage())).toBe('laptop');
    expect(readSkin(refusing)).toBe('machine');
    expect(readViewMode(refusing)).toBe('laptop');
    expect(() => writeSkin('alien', refusing)).not.toThrow();
  });

  it('writes every skin and view change back to local storage', () => {
    localStorage.clear();
    const shell = new Shell(initialShellState());
    shell.setSkin('atlantis');
    shell.setViewMode('desktop');
    expect(localStorage.getItem(SKIN_KEY)).toBe('atlantis');
    expect(localStorage.getItem(VIEW_MODE_KEY)).toBe('desktop');
    expect(initialShellState()).toMatchObject({ skin: 'atlantis', viewMode: 'desktop' });
  });
});

describe('core-module switch', () => {
  afterEach(() => vi.useRealTimers());

  it('swaps at once and clears the swap flag 750 ms later; the active module does nothing', () => {
    vi.useFakeTimers();
    const shell = new Shell(initialShellState());
    expect(shell.state.activeModule).toBe('snare');
    shell.chooseModule('snare');
    expect(shell.state.moduleSwapping).toBe(false);
    shell.chooseModule('classic');
    expect(shell.state).toMatchObject({ activeModule: 'classic', moduleSwapping: true });
    vi.advanceTimersByTime(500);
    shell.chooseModule('dravel');
    vi.advanceTimersByTime(MODULE_SWAP_MS - 1);
    expect(shell.state.moduleSwapping).toBe(true);
    vi.advanceTimersByTime(1);
    expect(shell.state).toMatchObject({ activeModule: 'dravel', moduleSwapping: false });
  });

  it('keeps the preview volume in 0..1 at 0.01 steps and hands commands a percentage', () => {
    const shell = new Shell(initialShellState());
    expect(shell.state.previewVolume).toBe(1);
    shell.setPreviewVolume(0.456);
    expect(shell.state.previewVolume).toBe(0.46);
    expect(shell.previewVolumePercent()).toBe(46);
    shell.setPreviewVolume(7);
    expect(shell.state.previewVolume).toBe(1);
    shell.setPreviewVolume(Number.NaN);
    expect(shell.state.previewVolume).toBe(1);
    expect(shell.state.bpm).toBe(172);
  });
});
