import { invoke } from './invoke';

// The shape every flow takes its native commands through, so tests can
// script the answers.
export type CommandChannel = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const desktopChannel: CommandChannel = invoke;
