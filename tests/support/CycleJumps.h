#pragma once

// A JACK client's cycles as their frame times show them. A cycle stamped
// later than the end of the one before is either missed frames (the server
// skipped the client) or a late run: the client ran after the server had
// begun the next cycle, and once caught up a cycle is stamped back. What a
// late run read from its inputs may be the next cycle's, half written by the
// client before it (a cleared buffer, a block not yet processed), so those
// frames are torn: none was lost, but they are not what the device was given.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace cyclejumps {

// Jumps closer than this, in frames, belong to one event.
constexpr size_t kSettleFrames = 8 * 1024;

struct Sorted {
    std::vector<std::pair<size_t, int64_t>> missed; // where, how many frames
    std::vector<std::pair<size_t, size_t>> torn;    // [from, to)
};

// `jumps`: where in the recording (frames) a cycle's stamp differed from the
// end of the one before, and by how much, in order.
inline Sorted sort(const std::vector<std::pair<size_t, int64_t>>& jumps);

// Takes a recording's cycles in order, each with its frame-time stamp and
// where its first frame lies in the recording.
class Reader {
public:
    void cycle(size_t at, uint32_t start, int32_t frames)
    {
        if (any && start != next)
            jumps.push_back({at, (int64_t) (int32_t) (start - next)});
        any = true;
        next = start + (uint32_t) frames;
    }
    Sorted sorted() const { return sort(jumps); }

private:
    std::vector<std::pair<size_t, int64_t>> jumps;
    uint32_t next = 0;
    bool any = false;
};

inline Sorted sort(const std::vector<std::pair<size_t, int64_t>>& jumps)
{
    Sorted sorted;
    for (size_t i = 0; i < jumps.size();) {
        size_t end = i + 1;
        int64_t net = jumps[i].second;
        bool behind = jumps[i].second < 0;
        while (end < jumps.size() && jumps[end].first - jumps[end - 1].first <= kSettleFrames) {
            net += jumps[end].second;
            behind = behind || jumps[end].second < 0;
            ++end;
        }
        if (behind)
            sorted.torn.push_back({jumps[i].first, std::max(jumps[end - 1].first, jumps[i].first + 1)});
        if (net > 0)
            sorted.missed.push_back({jumps[i].first, net});
        i = end;
    }
    return sorted;
}

} // namespace cyclejumps
