// What the readout says while a PLEXWELL control is hovered.
import type { HoverHint } from '../../state/hoverHint';
import type { MixCategory } from '../../model/plexwellSettings';

export const CATEGORY_HINTS: Record<MixCategory, HoverHint> = {
  bass: { title: 'BASS', description: 'Level of the bass layer drawn from the artist.', tip: 'The bass usually roots the render.' },
  kick: { title: 'KICK', description: 'Level of the kick layer.', tip: 'Pair with BASS for a weighty low end.' },
  beat: { title: 'BEAT', description: 'Level of a full beat loop layer.', tip: 'Hidden in morph mode.' },
  snare: { title: 'SNARE', description: 'Level of the snare layer.' },
  mid: { title: 'MID', description: 'Level of the melodic mid-range layer.', tip: 'A lone MID layer keeps its full length.' },
  fx: { title: 'FX', description: 'Level of the effects layer: risers, sweeps, impacts.' },
  atmosphere: { title: 'ATMOS', description: 'Level of the atmosphere layer.', tip: 'A lone ATMOS layer keeps its full length.' },
  perc: { title: 'PERC', description: 'Level of the percussion layer.' },
  foley: { title: 'FOLEY', description: 'Level of a foley layer, clicky (T) or washy (A).', tip: 'Foley comes from its own library.' },
};

export const OMBRA_HINT: HoverHint = { title: 'OMBRA EX SOMNIVARE', description: 'Dark texture pass over the render.', tip: 'The small button swaps its place with VRENN.' };
export const VRENN_HINT: HoverHint = { title: 'VRENN TIMELINE', description: 'Time-bending pass over the render.', tip: 'P keeps the pitch moving, S keeps it steady.' };
export const BPM_HINT: HoverHint = { title: 'BPM', description: 'Tempo the WRENCHMORPH movement follows.' };
export const BLEND_HINT: HoverHint = { title: 'STYLE MORPH', description: 'How far the morph leans from artist A to artist B.' };
export const COVALENT_HINT: HoverHint = { title: 'COVALENT', description: 'Smooth morph: the two sources melt into each other.' };
export const WRENCH_HINT: HoverHint = { title: 'WRENCHMORPH', description: 'Rhythmic morph: the sources trade places at the chosen rate.' };
export const ARTIST_HINT: HoverHint = {
  title: 'ARTIST SELECT', description: 'Which artist library a side draws from.', tip: 'Drag a tray sound onto a side to morph it instead.',
};
export const CARVEX_HINT: HoverHint = { title: 'CARVEX', description: 'Engine renders sample to tray' };
