/*
 * Runs each key of a command's schema through the CommandCall decoder that matches its kind and
 * throws the decoded value away, so the only effect is the exception a failed decode raises.
 */
#include "ArgumentSchema.h"

namespace tessarine::shell {

void checkArguments(const CommandCall& call, const ArgumentSchema& schema) {
    // An empty schema accepts any call, and keys the call carries beyond the schema go unnoticed.
    for (const ArgumentKey& key : schema) {
        switch (key.kind) {
            case ArgumentKind::Text: call.text(key.name); break;
            case ArgumentKind::OptionalText: call.optionalText(key.name); break;
            case ArgumentKind::Texts: call.texts(key.name); break;
            case ArgumentKind::Integer: call.integer(key.name); break;
            case ArgumentKind::Real: call.real(key.name); break;
            case ArgumentKind::OptionalReal: call.optionalReal(key.name); break;
            case ArgumentKind::Flag: call.flag(key.name); break;
            case ArgumentKind::OptionalFlag: call.optionalFlag(key.name); break;
            case ArgumentKind::Integer64: call.integer64(key.name); break;
            case ArgumentKind::OptionalInteger64: call.optionalInteger64(key.name); break;
            case ArgumentKind::Real64: call.real64(key.name); break;
            case ArgumentKind::OptionalReal64: call.optionalReal64(key.name); break;
            case ArgumentKind::RealMap: call.realMap(key.name); break;
            // Passes for a key that holds null but fails for an absent one, while the optional
            // kinds accept both.
            case ArgumentKind::Nullable: call.nullable(key.name); break;
        }
    }
}

}  // namespace tessarine::shell
