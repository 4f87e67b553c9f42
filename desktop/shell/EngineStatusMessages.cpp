/*
 * Turns engine status codes into texts for the user through one shared lookup over small tables.
 * The same number means different things to different exports, so a status must go to the function
 * that belongs to the call that produced it. Zero is success throughout, and masterSpectrum
 * accepts 1 as well.
 */
#include "EngineStatusMessages.h"

#include <initializer_list>
#include <utility>

namespace tessarine::shell::engine_status {

namespace {

using Table = std::initializer_list<std::pair<int, const char*>>;

// Scans the table in order and returns the first match as an owned string. A code without an entry
// still yields a message: shutdown(3) gives "Unknown persistent audio engine shutdown error: 3".
// The table refers to a temporary array that lives until the calling expression ends, so it must
// not be kept.
std::optional<std::string> lookup(int status, Table known, const char* unknownPrefix) {
    // Tested ahead of the table, so an entry for 0 would have no effect.
    if (status == 0) return std::nullopt;
    for (const auto& [code, text] : known) {
        if (code == status) return std::string(text);
    }
    return std::string(unknownPrefix) + ": " + std::to_string(status);
}

}  // namespace

std::optional<std::string> init(int status) {
    return lookup(status, {{1, "JUCE could not initialise the persistent audio engine"}},
                  "Unknown persistent audio engine error");
}

// With an empty table, each nonzero status gets the generic text and its number.
std::optional<std::string> shutdown(int status) {
    return lookup(status, {}, "Unknown persistent audio engine shutdown error");
}

std::optional<std::string> enginePlayWav(int status) {
    return lookup(status,
                  {{1, "No file path supplied"},
                   {2, "Persistent audio engine is not initialised"},
                   {3, "Audio file does not exist"},
                   {4, "JUCE could not read this audio file"},
                   {5, "Audio file contains invalid channel or sample data"},
                   {6, "JUCE failed while loading audio samples"},
                   {7, "Audio file has an invalid sample rate"}},
                  "Unknown persistent playback error");
}

// The codes run differently from enginePlayWav from 2 onwards, so the tables cannot be merged.
std::optional<std::string> playNativeWav(int status) {
    return lookup(status,
                  {{1, "No file path supplied"},
                   {2, "WAV file does not exist"},
                   {3, "JUCE could not read this audio file"},
                   {4, "JUCE failed while loading audio samples"},
                   {5, "JUCE could not open the audio device"}},
                  "Unknown JUCE playback error");
}

std::optional<std::string> testNativeAudio(int status) {
    return lookup(status,
                  {{1, "JUCE could not open the default audio device"}, {2, "JUCE audio test timed out"}},
                  "Unknown JUCE audio error");
}

std::optional<std::string> playCached(int status) {
    return lookup(status,
                  {{1, "Persistent audio engine is not initialised"},
                   {2, "Cached sample ID was not found"},
                   {3, "Cached sample buffer is unavailable"}},
                  "Unknown cached playback error");
}

std::optional<std::string> stop(int status) {
    return lookup(status, {{1, "Persistent audio engine is not initialised"}}, "Unknown persistent stop error");
}

// Code 2 concerns the output pointers handed to the export, not the state of playback.
std::optional<std::string> playbackTelemetry(int status) {
    return lookup(status,
                  {{1, "Persistent audio engine is not initialised"},
                   {2, "Native playback telemetry output is unavailable"}},
                  "Unknown playback telemetry error");
}

std::optional<std::string> unloadCached(int status) {
    return lookup(status, {{1, "Cached sample ID was not found"}}, "Unknown cached unload error");
}

std::optional<std::string> clearCache(int status) {
    return lookup(status, {}, "Unknown audio cache clear error");
}

std::optional<std::string> masterSpectrum(int status) {
    // An active meter reports 1, which lookup would otherwise turn into an unknown error. An
    // inactive meter's 0 is left to lookup.
    if (status == 1) return std::nullopt;
    return lookup(status,
                  {{-2, "The persistent audio engine is not initialised"},
                   {-1, "The native spectrum output buffer is invalid"}},
                  "Unknown native spectrum error");
}

}  // namespace tessarine::shell::engine_status
