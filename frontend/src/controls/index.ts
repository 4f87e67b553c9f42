export { Knob, type KnobProps, type KnobReset } from './Knob';
export { Slider } from './Slider';
export type { SliderProps } from './valueControl';
export { Switch, CycleButton, type SwitchProps, type CycleButtonProps } from './Switch';
export { startPointerDrag, dragTracker, isShortClick, SHORT_CLICK, type DragMove, type DragEnd, type DragPoint } from './pointerDrag';
export * from './knobMath';
export { Fader } from './Fader';
export { holdPageSelection } from './dragSelection';
export { CutName, cutNameParts } from './CutName';
export {
  usePointerPlacement, placeAtPoint, fixedFrameOf, useAnchoredPlacement, placeBesideAnchor, type FixedFrame, type ClientBox,
} from './pointerPlacement';
