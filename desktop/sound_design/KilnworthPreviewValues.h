// The 57 values of a composite forge preview. The library's one table of them
// drives both the decoding of the page's arguments and the engine calls, so
// no value can be read under one key and passed in another's place; the
// engine function types are checked against it at compile time. The page
// sends Id and Int values as JSON integers, Real values as any JSON number
// and Flags as JSON booleans, passed on as 0/1.
#pragma once

#include "shell/CommandRegistry.h"

#include <tessarine_kilnworth_values.h>

#include <tuple>
#include <type_traits>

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
