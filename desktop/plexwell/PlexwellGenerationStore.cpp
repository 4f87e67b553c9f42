/*
 * Issues generation stamps and keeps generation records in a map that is reached only under the
 * matrix lock. Stamps come from one atomic shared by the whole process, so drawing one does not
 * touch that lock. Lookups go through a single path that returns the record together with the held
 * lock; the copying read builds on it and lets the lock go on return.
 */
#include "plexwell/PlexwellGenerationStore.h"

#include <atomic>
#include <memory>

namespace tessarine::plexwell {

namespace {

std::atomic<std::uint64_t> lastIssuedMillis{0};

}  // namespace

std::uint64_t unique_generation_millis(std::uint64_t nowMillis)
{
    std::uint64_t last = lastIssuedMillis.load();
    for (;;) {
        // With 1000 issued last, a call at 1000 or 990 gets 1001 and a call at 1005 gets 1005. A
        // failed exchange reloads last, so the next turn works from the newer stamp.
        const std::uint64_t next = nowMillis > last ? nowMillis : last + 1;
        if (lastIssuedMillis.compare_exchange_weak(last, next))
            return next;
    }
}

std::string generation_id(std::uint64_t millis)
{
    return "plexwell-" + std::to_string(millis);
}

std::optional<std::string> store_generation(shell::PlexwellMatrixState& matrix, const std::string& id,
                                            NativePlexwellGeneration record)
{
    auto guard = matrix.generations.lock();
    if (!guard)
        return std::string(kMatrixUnavailable);
    (**guard)[id] = std::make_shared<NativePlexwellGeneration>(std::move(record));
    return std::nullopt;
}

std::variant<NativePlexwellGeneration, std::string> copy_generation(shell::PlexwellMatrixState& matrix,
                                                                    const std::string& id)
{
    auto held = hold_generation(matrix, id);
    if (auto* failure = std::get_if<std::string>(&held))
        return std::move(*failure);
    return NativePlexwellGeneration(*std::get<HeldGeneration>(held));
}

std::variant<HeldGeneration, std::string> hold_generation(shell::PlexwellMatrixState& matrix, const std::string& id)
{
    auto guard = matrix.generations.lock();
    if (!guard)
        return std::string(kMatrixUnavailable);
    const auto found = (*guard)->find(id);
    // A null entry counts as not found, so holders can dereference the record unchecked.
    if (found == (*guard)->end() || !found->second)
        return std::string(kGenerationNotFound);
    NativePlexwellGeneration& record = *found->second;
    return HeldGeneration(std::move(*guard), record);
}

NativePlexwellLayer* find_layer(NativePlexwellGeneration& generation, const std::string& layer)
{
    for (auto& candidate : generation.layers)
        if (candidate.layer == layer)
            return &candidate;
    return nullptr;
}

std::string layer_not_found(const std::string& layer)
{
    return "Source Matrix layer was not found: " + layer;
}

}  // namespace tessarine::plexwell
