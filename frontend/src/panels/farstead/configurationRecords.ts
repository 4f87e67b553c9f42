// The remembered per-instance settings: records and the small rules that
// read, place and match them.
import type { FarsteadInfo } from '../../state/shellState';
import { PROCESSING_OWNER, TRAY_OWNER_PREFIX } from '../../model/traySample';
import { normaliseModes, type FarsteadModesState } from './modes';
import { cleanSampleName } from '../../routing/names';
import { RONDELAY_OWNER } from '../../routing/unbind';

export type SavedRoute =
  | null
  | { kind: 'tray'; sampleId: number }
  | { kind: 'rondelay' }
  | { kind: 'processing'; sampleId: number };

export interface FarsteadConfiguration {
  id: string;
  persistentId: string | null;
  farsteadId: string | null;
  slot: number;
  sampleName: string | null;
  modes: FarsteadModesState;
  route: SavedRoute;
}

export interface PendingRestore { modes: boolean; route: SavedRoute }

const isTraySampleId = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v);

export function readRoute(value: unknown): SavedRoute {
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (v.kind === 'rondelay') return { kind: 'rondelay' };
  if ((v.kind === 'tray' || v.kind === 'processing') && isTraySampleId(v.sampleId)) return { kind: v.kind, sampleId: v.sampleId };
  return null;
}

// What an instance's owner says about its route.
export function routeFromOwner(ownerId: string | null, processingSample: number | undefined, previous: SavedRoute): SavedRoute {
  if (ownerId === null) return null;
  if (ownerId.startsWith(TRAY_OWNER_PREFIX)) {
    const n = Number(ownerId.slice(TRAY_OWNER_PREFIX.length));
    return ownerId.length > TRAY_OWNER_PREFIX.length && Number.isInteger(n) ? { kind: 'tray', sampleId: n } : null;
  }
  if (ownerId === RONDELAY_OWNER) return { kind: 'rondelay' };
  if (ownerId === PROCESSING_OWNER) {
    const sampleId = processingSample ?? (previous && 'sampleId' in previous ? previous.sampleId : undefined);
    return sampleId === undefined ? null : { kind: 'processing', sampleId };
  }
  return null;
}

const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);

// The instance's slot, or one above the largest in use when another
// configuration holds it.
export function slotFor(instanceSlot: number, configurations: readonly FarsteadConfiguration[]): number {
  const used = configurations.map((c) => c.slot);
  const wanted = Number.isInteger(instanceSlot) && instanceSlot >= 1 ? instanceSlot : 1;
  return used.includes(wanted) ? Math.max(0, ...used) + 1 : wanted;
}

// The one unlinked configuration a returning instance takes, when exactly
// one unlinked configuration and exactly one listed instance share the id.
export function adoptingConfiguration(
  persistentId: string | null,
  configurations: readonly FarsteadConfiguration[],
  list: readonly FarsteadInfo[],
): FarsteadConfiguration | null {
  if (!persistentId) return null;
  const unlinked = configurations.filter((c) => c.farsteadId === null && c.persistentId === persistentId);
  const listed = list.filter((f) => f.persistentId === persistentId);
  return unlinked.length === 1 && listed.length === 1 ? unlinked[0] : null;
}

// Configurations saved in a workspace; links only to instances listed now.
export function readSavedConfigurations(entries: readonly unknown[], list: readonly FarsteadInfo[]): FarsteadConfiguration[] {
  const read: FarsteadConfiguration[] = [];
  for (const entry of entries) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (typeof e.id !== 'string' || read.some((c) => c.id === e.id)) continue;
    const farsteadId = typeof e.farsteadId === 'string' && list.some((f) => f.farsteadId === e.farsteadId) ? e.farsteadId : null;
    const slot = typeof e.slot === 'number' && Number.isInteger(e.slot) && e.slot >= 1 ? e.slot : 1;
    read.push({
      id: e.id, persistentId: text(e.persistentId), farsteadId, slot, sampleName: cleanSampleName(e.sampleName),
      modes: normaliseModes(e.modes), route: readRoute(e.route),
    });
  }
  return read;
}

export const bySlot = (a: FarsteadConfiguration, b: FarsteadConfiguration) => a.slot - b.slot || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// The modes state an instance answers to get_farstead_state.
export function readModesState(value: unknown): { persistentId: string | null; sampleName: string | null; modes: FarsteadModesState } {
  const v = (value && typeof value === 'object' ? value : {}) as Record<string, unknown>;
  return { persistentId: text(v.persistentId), sampleName: cleanSampleName(v.sampleName), modes: normaliseModes(v) };
}
