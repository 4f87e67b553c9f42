/*
 * Tracks engine sample ids that their owner has to unload, and loads library audio into the engine
 * to produce such ids.
 */
#include "plexwell/PlexwellEngineSamples.h"

#include "EngineCaching.h"
#include "tessarine_engine.h"

#include <algorithm>

namespace tessarine::plexwell {

int OwnedEngineSamples::hold(int sampleId)
{
    held_.push_back(sampleId);
    return sampleId;
}

int OwnedEngineSamples::release(int sampleId)
{
    held_.erase(std::remove(held_.begin(), held_.end(), sampleId), held_.end());
    return sampleId;
}

void OwnedEngineSamples::unloadAll()
{
    for (int id : held_)
        tessarine_engine_unload_cached(id);
    // Without this, the destructor would unload the same ids again after an explicit call.
    held_.clear();
}

storage::Result<int> cache_plexwell_uri_in_engine(const storage::LibraryAudioCache& cache, std::string_view uri)
{
    auto bytes = cache.load_uri(uri);
    if (!bytes.ok())
        return storage::fail(bytes.error());
    auto cached = storage::cache_audio_bytes_in_engine(*bytes, 0.0f, 0.0f);
    // Comes before the error check so that a failed load clears the bytes too.
    bytes->clear();  // wipes
    if (!cached.ok())
        return storage::fail(cached.error());
    return (int) *cached;
}

}  // namespace tessarine::plexwell
