// The argument keys of a command whose body reads its JSON arguments itself
// (the storage and plug-in link rooms). The registry checks every key first,
// in the body's reading order, so a missing or ill-typed argument is answered
// in the registry's own words and the body never runs.
#pragma once

#include <initializer_list>
#include <vector>

#include "CommandRegistry.h"

namespace tessarine::shell {

enum class ArgumentKind {
    Text,
    OptionalText,
    Texts,
    Integer,
    Real,
    OptionalReal,
    Flag,
    OptionalFlag,
    Integer64,
    OptionalInteger64,
    Real64,
    OptionalReal64,
    RealMap,
    Nullable,
};

struct ArgumentKey {
    const char* name;
    ArgumentKind kind;
};

using ArgumentSchema = std::vector<ArgumentKey>;

// Throws ArgumentError for the first key that does not decode.
void checkArguments(const CommandCall& call, const ArgumentSchema& schema);

}  // namespace tessarine::shell
