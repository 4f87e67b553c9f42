export const SKINS = ['original', 'alien', 'atlantis', 'aztec', 'biological', 'machine'] as const;
export type Skin = (typeof SKINS)[number];

export const SKIN_LABELS: Record<Skin, string> = {
  original: 'TESSARINE', alien: 'PROMETHEAN', atlantis: 'ATLANTIS', aztec: 'AZTEC', biological: 'HELIOPOLIS',
  machine: 'MACHINE',
};

export function storedSkin(value: string | null): Skin {
  return (SKINS as readonly string[]).includes(value ?? '') ? (value as Skin) : 'machine';
}

export function panelPicture(skin: Skin): string {
  return skin === 'original' ? '/tone-warden-panel.png' : `/tone-warden-panel_${skin}.png`;
}
