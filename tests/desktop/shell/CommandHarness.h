// Calls commands the way the page does, without a window: one invocation,
// one captured answer.
#pragma once

#include "shell/CommandRegistry.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tessarine::testing_support {

struct Answer {
    bool ok = false;
    std::string payload;  // result JSON or error text
    int count = 0;
    platform::Json json() const { return platform::Json::parse(payload); }
};

class CapturingResponder : public platform::Responder {
public:
    void sendResult(std::string resultJson) override { record(true, std::move(resultJson)); }
    void sendError(std::string message) override { record(false, std::move(message)); }

    Answer wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return answer_.count > 0; });
        return answer_;
    }
    // Nullopt when no answer came within the hang guard.
    std::optional<Answer> waitFor(std::chrono::milliseconds guard) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, guard, [this] { return answer_.count > 0; })) return std::nullopt;
        return answer_;
    }
    Answer current() {
        std::lock_guard<std::mutex> lock(mutex_);
        return answer_;
    }

private:
    void record(bool ok, std::string payload) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answer_.count++ == 0) {
            answer_.ok = ok;
            answer_.payload = std::move(payload);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    Answer answer_;
};

// The pools of calls whose environment brings none, as the application's.
inline platform::TaskPools& harnessPools() {
    static platform::TaskPools pools = platform::TaskPools::createDefault();
    return pools;
}

// Dispatches without waiting: the answer comes to the responder handed back.
inline std::shared_ptr<CapturingResponder> send(const shell::CommandRegistry& registry, const std::string& name,
                                                platform::Json args, shell::CommandEnvironment env) {
    auto responder = std::make_shared<CapturingResponder>();
    registry.dispatch(platform::Invocation(name, std::move(args), responder), env);
    return responder;
}

// Dispatches and waits for the answer; nullopt for an unknown name.
inline std::optional<Answer> call(const shell::CommandRegistry& registry, const std::string& name,
                                  platform::Json args = platform::Json::object(),
                                  shell::CommandEnvironment env = {}) {
    if (env.pools == nullptr) env.pools = &harnessPools();
    auto responder = std::make_shared<CapturingResponder>();
    platform::Invocation invocation(name, std::move(args), responder);
    if (!registry.dispatch(invocation, env)) return std::nullopt;
    return responder->wait();
}

}  // namespace tessarine::testing_support
