// The framework's native dialogs and the https opener, as the page uses
// them. Each dialog answers the chosen path, or null when the producer
// cancels; a failure rejects with the framework's one error text.
import { desktopChannel, type CommandChannel } from './commandChannel';

export interface DialogFilter {
  name: string;
  // Without the dot: "wav", "flac".
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  // A folder to start in.
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  // A proposed file name, or a full path whose folder the dialog starts in.
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface FolderDialogOptions {
  title?: string;
  defaultPath?: string;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

export async function openFileDialog(options: OpenDialogOptions = {}, channel: CommandChannel = desktopChannel): Promise<string | null> {
  const answer = await channel<unknown>('plugin:dialog|open', { ...options, multiple: false, directory: false });
  return text(Array.isArray(answer) ? answer[0] : answer);
}

export async function openFilesDialog(options: OpenDialogOptions = {}, channel: CommandChannel = desktopChannel): Promise<string[]> {
  const answer = await channel<unknown>('plugin:dialog|open', { ...options, multiple: true, directory: false });
  const list = Array.isArray(answer) ? answer : [answer];
  return list.map(text).filter((p): p is string => p !== null);
}

export async function saveFileDialog(options: SaveDialogOptions = {}, channel: CommandChannel = desktopChannel): Promise<string | null> {
  return text(await channel<unknown>('plugin:dialog|save', { ...options }));
}

export async function chooseFolderDialog(options: FolderDialogOptions = {}, channel: CommandChannel = desktopChannel): Promise<string | null> {
  return text(await channel<unknown>('plugin:dialog|open', { ...options, directory: true, multiple: false }));
}

// The desktop hands only absolute https addresses to the system browser and
// rejects anything else with its reason.
export async function openHttpsLink(url: string, channel: CommandChannel = desktopChannel): Promise<void> {
  await channel('plugin:opener|open_url', { url });
}

export const AUDIO_FILTER: DialogFilter = { name: 'Audio', extensions: ['wav', 'aif', 'aiff', 'mp3', 'flac'] };
export const WAV_FILTER: DialogFilter = { name: 'WAV audio', extensions: ['wav'] };
