// The engine samples a Plexwell render makes for itself: library sources
// cached for one render and the rendered sample before its export. Whatever
// an owner still holds when it goes is unloaded, so no failure path can
// leave one behind.
#pragma once

#include <string_view>
#include <vector>

#include "LibraryAudioCache.h"
#include "Result.h"

namespace tessarine::plexwell {

class OwnedEngineSamples {
public:
    OwnedEngineSamples() = default;
    OwnedEngineSamples(const OwnedEngineSamples&) = delete;
    OwnedEngineSamples& operator=(const OwnedEngineSamples&) = delete;
    ~OwnedEngineSamples() { unloadAll(); }

    int hold(int sampleId);
    // Hands one sample over to the caller, who now unloads it.
    int release(int sampleId);
    void unloadAll();

private:
    std::vector<int> held_;
};

// A library audio cache source as a new engine sample, no trim and no fade;
// the bytes read from the cache are wiped.
storage::Result<int> cache_plexwell_uri_in_engine(const storage::LibraryAudioCache& cache, std::string_view uri);

}  // namespace tessarine::plexwell
