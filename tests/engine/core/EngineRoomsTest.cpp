// The engine's rooms, read from its sources: a file includes headers of its
// own room or of a room on a lower step, always written from the engine's
// root ("rack/RackProcessor.h"), and never the engine's front door
// (TessarineAudioEngine.h), which stands above every room.
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lowest first. "include" is the C interface; "" is the engine's root, the
// front door and the C exports over every room.
const std::vector<std::string> kSteps = {"include", "base", "files", "store", "threads", "cq", "dsp",
                                         "playback", "rack",    "forge", "spectral", "generation", ""};

const fs::path kEngine = testpaths::engineSources();

std::string roomOf(const std::string& relative)
{
    const auto slash = relative.find('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

int stepOf(const std::string& room)
{
    const auto at = std::find(kSteps.begin(), kSteps.end(), room);
    return at == kSteps.end() ? -1 : int(at - kSteps.begin());
}

struct Include {
    std::string file;    // from the engine's root
    std::string target;  // as written
};

std::vector<Include> engineIncludes()
{
    std::vector<Include> found;
    const std::regex quoted(R"re(^\s*#\s*include\s+"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(kEngine)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        const std::string file = fs::relative(entry.path(), kEngine).generic_string();
        std::ifstream in(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(in, line))
            if (std::regex_search(line, match, quoted))
                found.push_back({file, match[1]});
    }
    return found;
}

bool isEngineHeader(const std::string& target)
{
    return fs::exists(kEngine / target) || fs::exists(kEngine / "include" / target);
}

}  // namespace

TEST(EngineRooms, EveryIncludeRunsDownwardsFromTheEnginesRoot)
{
    const auto includes = engineIncludes();
    ASSERT_GT(includes.size(), 200u) << "the engine's sources were not found under " << kEngine;

    std::vector<std::string> faults;
    std::map<std::string, std::set<std::string>> graph;
    for (const auto& [file, target] : includes) {
        const std::string room = roomOf(file);
        if (stepOf(room) < 0) {
            faults.push_back(file + ": its folder has no step in the rooms list");
            continue;
        }
        if (!isEngineHeader(target)) {
            // A header of the engine's own written by its bare name from a room.
            if (fs::exists((kEngine / file).parent_path() / target))
                faults.push_back(file + ": \"" + target + "\" is written from the file's folder, not the engine's root");
            continue;  // a library outside the engine
        }
        const std::string targetRoom = fs::exists(kEngine / "include" / target) ? "include" : roomOf(target);
        graph[room.empty() ? "(front door)" : room].insert(targetRoom.empty() ? "(front door)" : targetRoom);
        if (room != targetRoom && stepOf(targetRoom) > stepOf(room))
            faults.push_back(file + ": includes " + target + " from the higher room " +
                             (targetRoom.empty() ? std::string("(front door)") : targetRoom));
    }
    std::ostringstream shown;
    for (const auto& [from, to] : graph) {
        shown << from << " ->";
        for (const auto& room : to)
            shown << ' ' << room;
        shown << '\n';
    }
    std::ostringstream joined;
    for (const auto& fault : faults)
        joined << fault << '\n';
    EXPECT_TRUE(faults.empty()) << joined.str() << "which room includes which:\n" << shown.str();
    RecordProperty("include_graph", shown.str());
}
