// What the page holds in the engine: the ids its registry holds (the page
// tells them at every change) and the edit and spectral sessions it began
// (seen here as their commands answer). When the web process ends under the
// page, all of it becomes the lost page's; the page loaded in its place
// takes back what it restores and has the rest let go.
#pragma once

#include "CommandRegistry.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tessarine::shell {

enum class EngineSession { Edit, Spectral };

class PageSamples {
public:
    // The page that sends commands now; a new page, a new epoch.
    std::uint64_t epoch() const;
    // The web process ended under the page (main thread, before the page
    // loaded in its place sends anything).
    void pageLost();
    void holdOnly(std::vector<int> sampleIds);
    // False when the page that began it has gone since: nothing can reach
    // the session, and its caller ends it.
    bool sessionBegun(std::uint64_t epoch, EngineSession kind, int sessionId);
    void sessionEnded(EngineSession kind, int sessionId);

    // A command the page `epoch` sent answered naming these engine samples.
    // When that page has gone, nobody will hold what the answer made: the
    // samples go with the lost page's, or, once those were let go, at once
    // (the answer: the ids to unload now, none the current page holds).
    std::vector<int> answered(std::uint64_t epoch, const std::vector<int>& named);

    struct Lost {
        std::vector<int> sampleIds;  // held by lost pages and not by this one
        std::vector<std::pair<EngineSession, int>> sessions;
    };
    // Taken once: what lost pages held that the current page does not.
    Lost takeLost();

private:
    mutable std::mutex mutex_;
    std::uint64_t epoch_ = 1;
    std::uint64_t releasedThrough_ = 0;  // the last lost page whose samples were let go
    std::set<int> held_;
    std::set<int> lostHeld_;
    std::set<std::pair<EngineSession, int>> sessions_;
    std::set<std::pair<EngineSession, int>> lostSessions_;
};

// A session begin's answer, recorded for the page that asked; when that page
// has gone, the session is ended at once and the answer says so.
CommandOutcome keepPageSession(const CommandCall& call, EngineSession kind, CommandOutcome begun);
// A session end's answer; a closed session is no longer the page's.
CommandOutcome forgetPageSession(const CommandCall& call, EngineSession kind, int sessionId, CommandOutcome ended);

// The engine samples an answer names: a bare id from a command that caches,
// clones or creates one, and the ids under the keys answers give them
// (sampleId, nativeCacheId, ...SampleId, ...CacheId) at any depth.
std::vector<int> engineIdsNamedIn(const std::string& command, const Json& answer);
// What a command answered, for the page that sent it: when that page has
// gone, the samples the answer names are let go as the lost page's.
void settleLostPageAnswer(const CommandCall& call, const std::string& command, const Json& answer);

// hold_page_samples and release_lost_page_samples.
void registerPageSampleCommands(CommandRegistry& registry);

}  // namespace tessarine::shell
