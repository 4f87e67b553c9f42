// The 57 values of a composite forge preview. This one table drives both the
// decoding of the page's arguments and the engine calls, so no value can be
// read under one key and passed in another's place; the engine function
// types are checked against it at compile time.
#pragma once

#include "shell/CommandRegistry.h"

#include <tuple>
#include <type_traits>

// X(kind, key): Id and Int are JSON integers, Real any JSON number, Flag a
// JSON boolean passed as 0/1.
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

namespace tessarine::sound_design {

namespace kilnworth_value {
inline int readId(const shell::CommandCall& call, const char* key) { return call.integer(key); }
inline int readInt(const shell::CommandCall& call, const char* key) { return call.integer(key); }
inline float readReal(const shell::CommandCall& call, const char* key) { return call.real(key); }
inline int readFlag(const shell::CommandCall& call, const char* key) { return call.flag(key) ? 1 : 0; }
inline constexpr int Id{}, Int{}, Flag{};
inline constexpr float Real{};
}  // namespace kilnworth_value

#define TESSARINE_KILNWORTH_VALUE_TYPE(kind, key) kilnworth_value::kind,
using KilnworthPreviewValues = decltype(std::tuple{TESSARINE_KILNWORTH_PREVIEW_VALUES(TESSARINE_KILNWORTH_VALUE_TYPE)});
#undef TESSARINE_KILNWORTH_VALUE_TYPE

static_assert(std::tuple_size_v<KilnworthPreviewValues> == 57);

// Braced initialisation reads the keys in the table's order, so the first
// key that does not decode is the one reported.
inline KilnworthPreviewValues decodePreviewValues(const shell::CommandCall& call) {
#define TESSARINE_KILNWORTH_READ_VALUE(kind, key) kilnworth_value::read##kind(call, #key),
    return KilnworthPreviewValues{TESSARINE_KILNWORTH_PREVIEW_VALUES(TESSARINE_KILNWORTH_READ_VALUE)};
#undef TESSARINE_KILNWORTH_READ_VALUE
}

template <typename Values, typename... Extra>
struct PreviewFunction;
template <typename... Value, typename... Extra>
struct PreviewFunction<std::tuple<Value...>, Extra...> {
    using type = int (*)(Value..., Extra...);
};

// An engine function that takes the 57 values and then `Extra`.
template <typename... Extra>
using KilnworthPreviewFunction = typename PreviewFunction<KilnworthPreviewValues, Extra...>::type;

template <typename... Extra>
int callWithPreviewValues(KilnworthPreviewFunction<Extra...> function, const KilnworthPreviewValues& values,
                          Extra... extra) {
    return std::apply([&](auto... value) { return function(value..., extra...); }, values);
}

}  // namespace tessarine::sound_design
