/*
 * Holds samples by id, plus a second table from file path to id. Inserting a sample records no
 * path; that takes a separate rememberPathLocked call. Only erasing and clearing touch both
 * tables. A pointer from findLocked survives later inserts, but not the erasing of its entry or a
 * clear.
 */
#include "store/SampleStore.h"

namespace tessarine {

int SampleStore::insertLocked(std::unique_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, std::string label)
{
    const int id = nextId++;
    CachedSample record;
    record.buffer = std::move(buffer);
    record.sampleRate = sampleRate;
    record.label = std::move(label);
    samples[id] = std::move(record);
    return id;
}

void SampleStore::insertAtLocked(int id, CachedSample sample) { samples[id] = std::move(sample); }

CachedSample* SampleStore::findLocked(int id)
{
    auto it = samples.find(id);
    return it == samples.end() ? nullptr : &it->second;
}

int SampleStore::findUsableLocked(int id, CachedSample*& sample)
{
    sample = findLocked(id);
    if (sample == nullptr)
        return 1;
    if (sample->buffer == nullptr)
        return 2;
    // Written as a negated test so that a NaN rate is refused too.
    if (!(sample->sampleRate > 0.0))
        return 3;
    return 0;
}

bool SampleStore::eraseLocked(int id)
{
    auto it = samples.find(id);
    if (it == samples.end())
        return false;
    // The path may since have been remembered for another id: if it now names 7, erasing 3 with
    // the same label leaves the entry alone. This reads the label through `it`, so it must come
    // before the erase.
    if (auto path = paths.find(it->second.label); path != paths.end() && path->second == id)
        paths.erase(path);
    samples.erase(it);
    return true;
}

void SampleStore::forEachLocked(const std::function<void(int id, const CachedSample&)>& visit) const
{
    for (const auto& [id, sample] : samples)
        visit(id, sample);
}

std::optional<int> SampleStore::findPathLocked(const std::string& path) const
{
    auto it = paths.find(path);
    if (it == paths.end())
        return std::nullopt;
    return it->second;
}

void SampleStore::rememberPathLocked(const std::string& path, int id) { paths[path] = id; }

void SampleStore::forgetPathLocked(const std::string& path) { paths.erase(path); }

void SampleStore::clearLocked()
{
    ++generation;
    samples.clear();
    paths.clear();
}

} // namespace tessarine
