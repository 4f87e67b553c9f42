/*
 * Draws protected-library audio while remembering, per key, the sample ids already handed out.
 * drawShuffled makes one ShuffleCall and loops: decide() judges the id in an answer's head before
 * the body is read, record() checks again and stores it once the body is in. Both take the lock
 * afresh and it is free during the download, so concurrent draws can meet on one id; the second
 * check settles who keeps it. The counters belong to one call, while seen and last are shared by
 * all users of that memory.
 */
#include "ShuffledLibraryDraw.h"

#include "UnicodeText.h"

#include <algorithm>
#include <cstdio>

namespace tessarine::services {

namespace {

void logLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Call with the memory locked. find() is used rather than [], so asking about a new key leaves no
// empty entry behind.
bool holds(const std::map<std::string, std::vector<std::int64_t>>& seen, const std::string& key, std::int64_t id) {
    auto it = seen.find(key);
    return it != seen.end() && std::find(it->second.begin(), it->second.end(), id) != it->second.end();
}

// One call's counters and its decision after each answer head.
class ShuffleCall {
public:
    ShuffleCall(ShuffleMemory& memory, const std::string& key, const ShuffleWords& words)
        : memory_(memory), key_(key), words_(words) {}

    // True to read the body. On false, failure() tells a poisoned memory from a rejection.
    bool decide(std::int64_t id) noexcept {
        // An exception becomes a stored failure, so drawShuffled ends with that message instead of
        // drawing again.
        try {
            return decideLocked(id);
        } catch (...) {
            failure_ = words_.unavailable;
            return false;
        }
    }

    // After the body: false when a concurrent draw accepted the id meanwhile.
    bool record(std::int64_t id) {
        auto guard = memory_.lock();
        if (!guard) {
            failure_ = words_.unavailable;
            return false;
        }
        if (holds((*guard)->seen, key_, id)) {
            ++duplicates_;
            return false;
        }
        (*guard)->seen[key_].push_back(id);
        (*guard)->last[key_] = id;
        return true;
    }

    const std::optional<std::string>& failure() const { return failure_; }

private:
    bool decideLocked(std::int64_t id) {
        auto guard = memory_.lock();
        if (!guard) {
            failure_ = words_.unavailable;
            return false;
        }
        ShuffleMemoryInner& inner = **guard;
        if (!newCycle_ && holds(inner.seen, key_, id)) {
            ++duplicates_;
            // At or past the limit: a late duplicate after the body can step the count beyond it.
            if (duplicates_ >= kShuffleCycleDuplicates) {
                // The duplicate that reaches the limit is itself rejected; the new cycle opens
                // with a later answer. With a limit of 8, seven duplicates in a row are logged as
                // retries and the eighth clears the key's list. `last` is kept, so the new cycle
                // can avoid opening with the id that closed the old one.
                inner.seen.erase(key_);
                repeats_ = 0;
                // Unlocks before writing to stderr, so other draws do not wait for the log; inner
                // must not be used after this.
                guard.reset();
                logLine(words_.logPrefix + " protected source bag inferred exhausted " + words_.subject +
                        "; starting new cycle");
                newCycle_ = true;
                return false;
            }
            guard.reset();
            logLine(words_.logPrefix + " duplicate source rejected " + words_.subject + " sample_id=" +
                    std::to_string(id) + " retry=" + std::to_string(duplicates_) + "/" +
                    std::to_string(kShuffleCycleDuplicates));
            return false;
        }
        if (newCycle_) {
            auto last = inner.last.find(key_);
            // Refuses the latest id four times at most and accepts it the fifth time, so a source
            // with a single sample still gives an answer.
            if (last != inner.last.end() && last->second == id && repeats_ < kShuffleRepeatLimit) {
                ++repeats_;
                guard.reset();
                logLine(words_.logPrefix + " avoiding immediate cycle repeat " + words_.subject + " sample_id=" +
                        std::to_string(id) + " retry=" + std::to_string(repeats_) + "/" +
                        std::to_string(kShuffleRepeatLimit));
                return false;
            }
            // Cleared again because concurrent draws may have stored ids since the limit was
            // reached, this one among them, and record() would then refuse it.
            inner.seen.erase(key_);
            duplicates_ = 0;
            newCycle_ = false;
        }
        return true;
    }

    ShuffleMemory& memory_;
    const std::string& key_;
    const ShuffleWords& words_;
    int duplicates_ = 0;
    int repeats_ = 0;
    bool newCycle_ = false;
    std::optional<std::string> failure_;
};

}  // namespace

std::string shuffleKey(std::initializer_list<std::string_view> parts) {
    std::string key;
    bool first = true;
    for (std::string_view part : parts) {
        // A flag rather than key.empty(), so an empty first part keeps its colon: {"", "Kick "}
        // gives ":kick".
        if (!first) key += ':';
        first = false;
        key += storage::unicode_lower(storage::trim_unicode_white_space(storage::lossy_utf8(part)));
    }
    return key;
}

std::variant<ProtectedLibraryAudio, std::string> drawShuffled(ShuffleMemory& memory, const std::string& key,
                                                              const ShuffleWords& words, std::string_view artist,
                                                              std::string_view category, const AccessToken& token) {
    ShuffleCall call(memory, key, words);
    const ProtectedHeadCheck onHead = [&call](const ProtectedDrawHead& head) {
        return !head.sampleId || call.decide(*head.sampleId);
    };
    for (;;) {
        ProtectedDrawOutcome outcome = drawProtectedLibraryAudio(artist, category, token, onHead);
        // Tested before the outcome: a poisoned memory would otherwise look like an ordinary
        // dropped answer and the loop would go on drawing.
        if (call.failure()) return *call.failure();
        if (auto* message = std::get_if<std::string>(&outcome)) return std::move(*message);
        if (std::holds_alternative<DrawDropped>(outcome)) continue;
        auto& drawn = std::get<ProtectedLibraryAudio>(outcome);
        // An answer without a sample id is handed out unrecorded, so it can come again.
        if (!drawn.sampleId || call.record(*drawn.sampleId)) return std::move(drawn);
        if (call.failure()) return *call.failure();
        // A concurrent draw took this id meanwhile: its audio is wiped as it goes.
    }
}

}  // namespace tessarine::services
