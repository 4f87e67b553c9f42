// One call of the named-command channel: the command name, its JSON object
// of arguments and the responder through which exactly one answer goes back.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace tessarine::platform {

using Json = nlohmann::ordered_json;

// Carries the answer to wherever the call came from (the page, a test).
// Implementations may be called from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void sendResult(std::string resultJson) = 0;
    virtual void sendError(std::string message) = 0;
};

class Invocation {
public:
    Invocation(std::string name, Json args, std::shared_ptr<Responder> responder);

    const std::string& name() const { return name_; }
    const Json& args() const { return args_; }

    // Only the first answer is sent; later ones are dropped.
    void resolve(const Json& value) const;
    void resolveRaw(std::string resultJson) const;
    void reject(std::string message) const;
    bool answered() const { return answered_->load(); }

private:
    bool claim() const;

    std::string name_;
    Json args_;
    std::shared_ptr<Responder> responder_;
    std::shared_ptr<std::atomic<bool>> answered_;
};

}  // namespace tessarine::platform
