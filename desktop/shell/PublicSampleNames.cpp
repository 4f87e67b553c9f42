/*
 * Builds public sample names and draws five-digit sample ids. Names are made by stripping a path
 * to its stem, cleaning it and adding a fixed prefix and extension; ids come from mixing the clock
 * with a counter shared by the whole process.
 */
#include "shell/PublicSampleNames.h"

#include "utf8_text/Utf8Validity.h"

#include <atomic>
#include <chrono>
#include <filesystem>

namespace tessarine::shell {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::atomic<uint64_t> sampleIdCounter{0};

}  // namespace

std::string current_month_public_name(std::string_view fileNameOrPath)
{
    const std::filesystem::path path{std::string(fileNameOrPath)};
    // "." and ".." are directory references, so they are treated as having no stem and get the
    // fallback.
    const std::string filename = path.filename().string();
    std::string stem = filename == "." || filename == ".." ? std::string() : path.stem().string();
    std::string cleaned;
    // Invalid UTF-8 skips the cleaning and ends in the fallback name.
    if (!stem.empty() && text::is_valid_utf8(stem)) {
        std::string_view rest = stem;
        if (startsWith(rest, "TESSRN_"))
            rest.remove_prefix(7);
        else if (startsWith(rest, "TSSRN_"))
            rest.remove_prefix(6);
        cleaned = plexwell::safe_plexwell_name(rest);
    }
    if (cleaned.empty())
        cleaned = kCurrentMonthFallbackStem;
    return kPublicSamplePrefix + cleaned + ".wav";
}

bool is_current_month_artist(std::string_view artist)
{
    return plexwell::equals_ignoring_ascii_case(artist, "current_month");
}

uint32_t five_digit_sample_id_from(uint64_t nanosecondsSinceEpoch, uint64_t counter)
{
    // The counter is spread over all bits, so draws made within one clock tick still start from
    // different values.
    uint64_t x = nanosecondsSinceEpoch ^ (counter * 0x9e3779b97f4a7c15ull);
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const uint64_t y = x * 0x2545F4914F6CDD1Dull;
    // The remainder is 0 to 89999 and the offset lifts it to five digits: 123456 gives 33456, then
    // 43456.
    return (uint32_t) (y % 90000u) + 10000u;
}

uint32_t random_five_digit_sample_id()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Stands in for the time when the clock reads before the epoch.
    uint64_t t = 0x9e3779b97f4a7c15ull;
    if (since.count() >= 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        t = (uint64_t) seconds.count() * 1000000000ull + (uint64_t) nanos.count();
    }
    // Relaxed order is enough, as the counter guards no other data.
    const uint64_t n = sampleIdCounter.fetch_add(1, std::memory_order_relaxed);
    return five_digit_sample_id_from(t, n);
}

}  // namespace tessarine::shell
