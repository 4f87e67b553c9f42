#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tessarine {

struct CachedSample {
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
    std::string label;
};

// The engine's cached samples and the file paths they were read from. Every
// call is made with the engine's main mutex held.
class SampleStore {
public:
    // Stores under the next id (ids are never reused, not even after a clear).
    int insertLocked(std::unique_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, std::string label);
    // Stores under a fixed id chosen by the caller, replacing what it held.
    void insertAtLocked(int id, CachedSample sample);
    CachedSample* findLocked(int id);
    // The usual checks before reading a sample's audio: 0 usable (`sample`
    // set), 1 unknown id, 2 no buffer, 3 sample rate not above 0.
    int findUsableLocked(int id, CachedSample*& sample);
    // Drops the sample, and its label's path entry while that names this id.
    bool eraseLocked(int id);
    void forEachLocked(const std::function<void(int id, const CachedSample&)>& visit) const;
    size_t sizeLocked() const { return samples.size(); }

    // The sample a plain cache of this full path made.
    std::optional<int> findPathLocked(const std::string& path) const;
    void rememberPathLocked(const std::string& path, int id);
    void forgetPathLocked(const std::string& path);

    // Empties both tables and counts the emptying.
    void clearLocked();
    // Work done outside the main mutex installs nothing into a store emptied
    // since it started: it compares this count.
    uint64_t generationLocked() const { return generation; }

private:
    std::unordered_map<int, CachedSample> samples;
    std::unordered_map<std::string, int> paths;
    int32_t nextId = 1;
    uint64_t generation = 0;
};

} // namespace tessarine
