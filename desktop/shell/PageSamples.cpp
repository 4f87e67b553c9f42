/*
 * Tracks which engine samples and sessions belong to the current page and which were left behind
 * by pages that have gone. A page epoch, raised by pageLost, is compared with the epoch a command
 * was sent under, so late answers are recognised. Lost items gather until
 * release_lost_page_samples takes them and lets them go in the engine; answers arriving after that
 * are settled one by one. One mutex guards the bookkeeping, and engine calls are made after it is
 * released.
 */
#include "PageSamples.h"

#include <tessarine_engine.h>

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

namespace tessarine::shell {

namespace {

// The two kinds end through different exports, so a session's kind has to be stored along with its
// id.
int endSession(EngineSession kind, int sessionId) {
    return kind == EngineSession::Spectral ? tessarine_engine_end_cqt_spectral_session(sessionId)
                                           : tessarine_engine_end_processing_edit_session(sessionId);
}

std::string listed(const std::vector<int>& ids) {
    if (ids.empty()) return "none";
    std::string text;
    for (int id : ids) text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

// The returned count is taken as the full number of cached ids, even when the buffer is smaller.
// With 100 ids the first pass returns 100 against 64 slots, the buffer grows to 100 and the engine
// is asked again. The loop covers a cache that grows between two calls; a negative count gives an
// empty list.
std::vector<int> engineSampleIds() {
    std::vector<int> ids(64);
    for (;;) {
        const int count = tessarine_engine_cached_sample_ids(ids.data(), static_cast<int>(ids.size()));
        if (count <= static_cast<int>(ids.size())) {
            ids.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
            return ids;
        }
        ids.resize(static_cast<std::size_t>(count));
    }
}

std::vector<int> positiveIds(const Json& value) {
    if (!value.is_array()) throw ArgumentError("sampleIds must be an array of engine sample ids");
    std::vector<int> ids;
    for (const auto& item : value) {
        // The range is checked in 64 bits before narrowing, so a value such as 4294967297 is
        // refused instead of turning into id 1.
        if (!item.is_number_integer() || item.get<std::int64_t>() <= 0 || item.get<std::int64_t>() > INT32_MAX)
            throw ArgumentError("sampleIds must be an array of engine sample ids");
        ids.push_back(static_cast<int>(item.get<std::int64_t>()));
    }
    return ids;
}

}  // namespace

std::uint64_t PageSamples::epoch() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return epoch_;
}

void PageSamples::pageLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++epoch_;
    // Merged, not assigned: the items of an earlier lost page may still be waiting for release.
    lostHeld_.insert(held_.begin(), held_.end());
    lostSessions_.insert(sessions_.begin(), sessions_.end());
    held_.clear();
    sessions_.clear();
}

void PageSamples::holdOnly(std::vector<int> sampleIds) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole set, so an id the page leaves out is no longer held. The engine is not
    // told to unload it here.
    held_ = std::set<int>(sampleIds.begin(), sampleIds.end());
}

bool PageSamples::sessionBegun(std::uint64_t epoch, EngineSession kind, int sessionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Comparing and inserting under one lock means the page cannot be lost between the two.
    if (epoch != epoch_) return false;
    sessions_.insert({kind, sessionId});
    return true;
}

void PageSamples::sessionEnded(EngineSession kind, int sessionId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erased from both sets, since the end may be answered after the page was lost; left in the
    // lost set, the session would be ended again at release.
    sessions_.erase({kind, sessionId});
    lostSessions_.erase({kind, sessionId});
}

// Gives the ids the caller must unload now. A current page's answer needs nothing. With epoch_ 3
// and releasedThrough_ 1, an answer for page 2 joins the lost samples and awaits release; once
// takeLost has raised releasedThrough_ to 2, the same answer is returned for immediate unloading.
std::vector<int> PageSamples::answered(std::uint64_t epoch, const std::vector<int>& named) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoch == epoch_ || named.empty()) return {};
    if (epoch > releasedThrough_) {
        lostHeld_.insert(named.begin(), named.end());
        return {};
    }
    std::vector<int> now;
    for (int id : named)
        if (held_.count(id) == 0) now.push_back(id);
    return now;
}

PageSamples::Lost PageSamples::takeLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Marks all pages before the current one as released, so their later answers no longer wait
    // for a release that has already run.
    releasedThrough_ = epoch_ - 1;
    Lost lost;
    // An id the current page has taken back is left out, and clearing the set below also drops it
    // from the lost ones: it now belongs to that page.
    for (int id : lostHeld_)
        if (held_.count(id) == 0) lost.sampleIds.push_back(id);
    lost.sessions.assign(lostSessions_.begin(), lostSessions_.end());
    lostHeld_.clear();
    lostSessions_.clear();
    return lost;
}

namespace {

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Case matters: "sampleId" matches as a whole word and "renderedSampleId" by its ending, while the
// plural "sampleIds" does not match.
bool namesEngineSample(const std::string& key) {
    return key == "sampleId" || key == "nativeCacheId" || endsWith(key, "SampleId") || endsWith(key, "CacheId");
}

// Walks the answer depth first. A matching key whose value is not a positive 32-bit integer is
// searched like any other value, so objects beneath it are still visited.
void collectNamedIds(const Json& value, std::vector<int>& out) {
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (namesEngineSample(key) && item.is_number_integer() && item.get<std::int64_t>() > 0 &&
                item.get<std::int64_t>() <= INT32_MAX)
                out.push_back(static_cast<int>(item.get<std::int64_t>()));
            else
                collectNamedIds(item, out);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) collectNamedIds(item, out);
    }
}

}  // namespace

std::vector<int> engineIdsNamedIn(const std::string& command, const Json& answer) {
    std::vector<int> ids;
    const bool makesOne = command.rfind("cache_", 0) == 0 || command.rfind("clone_", 0) == 0 ||
                          command.rfind("create_", 0) == 0;
    // A bare number has no key to say what it is, so the command's prefix decides: 12 from a
    // "cache_" command is a sample id, 12 from others is ignored.
    if (answer.is_number_integer()) {
        if (makesOne && answer.get<std::int64_t>() > 0 && answer.get<std::int64_t>() <= INT32_MAX)
            ids.push_back(static_cast<int>(answer.get<std::int64_t>()));
        return ids;
    }
    collectNamedIds(answer, ids);
    return ids;
}

void settleLostPageAnswer(const CommandCall& call, const std::string& command, const Json& answer) {
    auto pages = call.stateIfAny<PageSamples>();
    // Leaves before the answer is searched when its page is still current; answered() makes the
    // decisive comparison under its lock.
    if (!pages || call.pageEpoch() == pages->epoch()) return;
    const std::vector<int> now = pages->answered(call.pageEpoch(), engineIdsNamedIn(command, answer));
    for (int id : now) tessarine_engine_unload_cached(id);
    if (!now.empty()) {
        std::fprintf(stderr, "[TESSARINE] A command of a lost page answered after its samples were let go: unloaded %s\n",
                     listed(now).c_str());
        std::fflush(stderr);
    }
}

CommandOutcome keepPageSession(const CommandCall& call, EngineSession kind, CommandOutcome begun) {
    auto pages = call.stateIfAny<PageSamples>();
    // Failures and answers without an integer sessionId pass through unchanged, as there is no
    // session to record.
    if (!pages || !begun.ok() || !begun.json().is_object()) return begun;
    const auto id = begun.json().find("sessionId");
    if (id == begun.json().end() || !id->is_number_integer()) return begun;
    const int sessionId = id->get<int>();
    if (pages->sessionBegun(call.pageEpoch(), kind, sessionId)) return begun;
    // The page that would have ended this session has gone, so it is ended here and the begin is
    // answered as a failure.
    endSession(kind, sessionId);
    return CommandOutcome::failure("The page that began this session has gone");
}

CommandOutcome forgetPageSession(const CommandCall& call, EngineSession kind, int sessionId, CommandOutcome ended) {
    if (auto pages = call.stateIfAny<PageSamples>()) pages->sessionEnded(kind, sessionId);
    return ended;
}

void registerPageSampleCommands(CommandRegistry& registry) {
    // The page's registry tells its holds at every change.
    registry.add("hold_page_samples", CommandMode::Main, [](CommandCall& call) {
        // Parsed in full before the state is touched, so one bad id leaves the previous holds as
        // they were.
        auto ids = positiveIds(call.raw("sampleIds"));
        call.state<PageSamples>()->holdOnly(std::move(ids));
        return CommandOutcome::none();
    });
    // On the commands lane, after every command the lost page sent: the
    // sessions it began end (their working copies go) and the samples it
    // held that the new page has not taken back are unloaded.
    registry.add("release_lost_page_samples", CommandMode::Ordered, [](CommandCall& call) {
        // The items are moved out under the lock in one step, so a second release finds nothing
        // left to end or unload.
        const PageSamples::Lost lost = call.state<PageSamples>()->takeLost();
        std::vector<int> spectral, edit;
        for (const auto& [kind, sessionId] : lost.sessions) {
            endSession(kind, sessionId);
            (kind == EngineSession::Spectral ? spectral : edit).push_back(sessionId);
        }
        std::vector<int> unloaded;
        // Ids the engine refuses to unload are left out of the log line; the list of remaining
        // samples is fetched after these unloads.
        for (int id : lost.sampleIds)
            if (tessarine_engine_unload_cached(id) == 0) unloaded.push_back(id);
        std::fprintf(stderr,
                     "[TESSARINE] The page loaded again let go of the lost page's samples %s, spectral sessions %s and "
                     "edit sessions %s; the engine holds samples %s\n",
                     listed(unloaded).c_str(), listed(spectral).c_str(), listed(edit).c_str(),
                     listed(engineSampleIds()).c_str());
        std::fflush(stderr);
        return CommandOutcome::none();
    });
}

}  // namespace tessarine::shell
