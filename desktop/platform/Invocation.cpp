/*
 * Carries a command's name and arguments and sends its outcome to the responder at most once:
 * resolve(), resolveRaw() and reject() must each win claim() first, and later calls do nothing.
 */
#include "Invocation.h"

#include "JsonWriter.h"

namespace tessarine::platform {

Invocation::Invocation(std::string name, Json args, std::shared_ptr<Responder> responder)
    : name_(std::move(name)), args_(std::move(args)), responder_(std::move(responder)),
      answered_(std::make_shared<std::atomic<bool>>(false)) {}

// The exchange returns the old value, so only one caller sees false, even with several threads.
bool Invocation::claim() const { return !answered_->exchange(true); }

void Invocation::resolve(const Json& value) const {
    if (!claim()) return;
    std::string text;
    try {
        text = toJsonText(value);
    } catch (const std::exception& e) {
        // The claim is already taken, so reject() would send nothing here.
        responder_->sendError(std::string("The command result could not be encoded: ") + e.what());
        return;
    }
    responder_->sendResult(std::move(text));
}

void Invocation::resolveRaw(std::string resultJson) const {
    if (claim()) responder_->sendResult(std::move(resultJson));
}

void Invocation::reject(std::string message) const {
    if (claim()) responder_->sendError(std::move(message));
}

}  // namespace tessarine::platform
