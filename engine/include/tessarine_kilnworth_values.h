/* The composite forge preview's 57 values in the fixed order of the forge's
 * play, refresh and export functions, as one table for the library and its
 * callers: X(kind, name) for each, kind Id or Int (an int), Real (a float) or
 * Flag (an int, nonzero meaning on). */
#ifndef TESSARINE_KILNWORTH_VALUES_H
#define TESSARINE_KILNWORTH_VALUES_H

/* Expands the caller's macro X once per entry, so declarations, argument lists or copies built
   from this table all share one order and one set of kinds. Nothing separates the entries: X must
   supply its own punctuation, and an X ending in a comma leaves one after masterFadeOut, which an
   enum accepts but a parameter list does not. An X defined as +1 turns 0 followed by the table
   into 57. Adding, moving or retyping an entry shifts or changes every positional list made from
   it. Kinds are interleaved (overtoneSampleId is the 42nd entry, after many floats), and the
   overtone filters have no resonance entries. */
#define TESSARINE_KILNWORTH_PREVIEW_VALUES(X) \
    X(Id, transientSampleId)                  \
    X(Id, bodySampleId)                       \
    X(Id, tailSampleId)                       \
    X(Real, bodyStartMs)                      \
    X(Real, tailStartMs)                      \
    X(Real, transientBodyMorphMs)             \
    X(Real, bodyTailMorphMs)                  \
    X(Real, transientPitch)                   \
    X(Real, transientVolume)                  \
    X(Real, transientSourceStartMs)           \
    X(Real, transientFadeIn)                  \
    X(Flag, transientHpfEnabled)              \
    X(Real, transientHpfHz)                   \
    X(Real, transientHpfResonance)            \
    X(Flag, transientLpfEnabled)              \
    X(Real, transientLpfHz)                   \
    X(Real, transientLpfResonance)            \
    X(Real, bodyPitch)                        \
    X(Real, bodyVolume)                       \
    X(Real, bodySourceStartMs)                \
    X(Real, bodyDrive)                        \
    X(Flag, bodyHpfEnabled)                   \
    X(Real, bodyHpfHz)                        \
    X(Real, bodyHpfResonance)                 \
    X(Flag, bodyLpfEnabled)                   \
    X(Real, bodyLpfHz)                        \
    X(Real, bodyLpfResonance)                 \
    X(Real, tailPitch)                        \
    X(Real, tailVolume)                       \
    X(Real, tailSourceStartMs)                \
    X(Real, tailDist)                         \
    X(Int, tailMode)                          \
    X(Real, tailWidth)                        \
    X(Int, monoMask)                          \
    X(Flag, overtonePhaseInvert)              \
    X(Flag, tailHpfEnabled)                   \
    X(Real, tailHpfHz)                        \
    X(Real, tailHpfResonance)                 \
    X(Flag, tailLpfEnabled)                   \
    X(Real, tailLpfHz)                        \
    X(Real, tailLpfResonance)                 \
    X(Id, overtoneSampleId)                   \
    X(Real, overtoneStartMs)                  \
    X(Real, overtoneEndMs)                    \
    X(Real, overtoneSourceStartMs)            \
    X(Real, overtonePitch)                    \
    X(Real, overtoneVolume)                   \
    X(Real, overtoneDist)                     \
    X(Real, overtoneFadeIn)                   \
    X(Real, overtoneFadeOut)                  \
    X(Flag, overtoneHpfEnabled)               \
    X(Real, overtoneHpfHz)                    \
    X(Flag, overtoneLpfEnabled)               \
    X(Real, overtoneLpfHz)                    \
    X(Real, totalDurationMs)                  \
    X(Real, masterPitch)                      \
    X(Real, masterFadeOut)

#endif
