export const TUTORIAL_TOPICS = [
  'OVERVIEW', 'DAW FARSTEAD', 'PLEXWELL', 'MATRIX', 'HYBRID MORPH', 'FX CHAIN', 'SPECTROGRAM', 'RONDELAY', 'SNARE MODE',
  'DRAVEL BRUTE', 'REMODEL', 'TRANSMUTA', 'ENVISIA', 'VRENN & OMBRA',
] as const;
export type TutorialTopic = (typeof TUTORIAL_TOPICS)[number];

// Video addresses per topic; the videos are still being made.
export const TUTORIAL_VIDEOS: Partial<Record<TutorialTopic, string>> = {};

export const tutorialHeading = (topic: TutorialTopic) => `${topic} TUTORIAL`;
