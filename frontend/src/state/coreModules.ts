export const CORE_MODULES = ['classic', 'snare', 'dravel'] as const;
export type CoreModule = (typeof CORE_MODULES)[number];

export const CORE_MODULE_LABELS: Record<CoreModule, string> = {
  classic: 'PLEXWELL', snare: 'RONDELAY', dravel: 'DRAVEL BRUTE',
};

export const DEFAULT_CORE_MODULE: CoreModule = 'snare';
export const MODULE_SWAP_MS = 750;

export function isCoreModule(value: unknown): value is CoreModule {
  return typeof value === 'string' && (CORE_MODULES as readonly string[]).includes(value);
}
