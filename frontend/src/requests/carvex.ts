import { dispatchPageEvent, onPageEvent } from '../state/pageEvents';
import { createOneShot } from '../polling/timers';
import { shell as pageShell, type Shell } from '../state/shellState';
import { workspaceProviders, type PlexwellProvider } from '../workspace/hooks';

export const CARVEX_ANIMATION_MS = 2000;

// The shell's CARVEX button: RONDELAY renders its forge into the tray, any
// other module starts the PLEXWELL render.
export class Carvex {
  private readonly animationEnd = createOneShot();

  constructor(
    private readonly shell: Shell,
    private readonly plexwell: () => PlexwellProvider,
  ) {}

  press = (): void => {
    if (this.shell.state.activeModule === 'snare') {
      this.startAnimation();
      this.shell.setStatus('FORGE CARVEX...');
      dispatchPageEvent('tessarine:forge-carvex');
      return;
    }
    const plexwell = this.plexwell();
    if (plexwell.standIn) {
      this.shell.setStatus('PLEXWELL IS NOT READY');
      return;
    }
    plexwell.startRender();
  };

  startAnimation = (): void => {
    this.animationEnd.cancel();
    this.shell.store.set({ carvexRendering: true });
  };

  // The animation ends 2,000 ms after the render finished.
  endAnimationLater = (): void => {
    this.animationEnd.schedule(() => this.shell.store.set({ carvexRendering: false }), CARVEX_ANIMATION_MS);
  };

  // Listens for the RONDELAY panel's end of render; answers the stop.
  listen(target?: EventTarget): () => void {
    return onPageEvent('tessarine:forge-carvex-done', () => this.endAnimationLater(), target);
  }
}

// The page's one CARVEX button; PLEXWELL drives its animation.
export const carvex = new Carvex(pageShell, () => workspaceProviders().plexwell);
