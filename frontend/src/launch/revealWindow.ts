import { desktopWindow, isDesktop } from '../native/invoke';

// Inside the desktop application the window is shown, un-minimised,
// maximised and focused, in that order.
export async function revealDesktopWindow(window_ = desktopWindow, desktop = isDesktop()): Promise<void> {
  if (!desktop) return;
  try {
    await window_.show();
    await window_.unminimize();
    await window_.maximize();
    await window_.setFocus();
  } catch (error) {
    console.error('Could not maximise the TESSARINE desktop window:', error);
  }
}
