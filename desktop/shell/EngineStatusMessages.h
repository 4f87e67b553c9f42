// Fixed texts for the engine's status codes, one table per command. Every
// function answers nullopt for success and a message otherwise.
#pragma once

#include <optional>
#include <string>

namespace tessarine::shell::engine_status {

std::optional<std::string> init(int status);
std::optional<std::string> shutdown(int status);
std::optional<std::string> enginePlayWav(int status);
std::optional<std::string> playNativeWav(int status);
std::optional<std::string> testNativeAudio(int status);
std::optional<std::string> playCached(int status);
std::optional<std::string> stop(int status);
std::optional<std::string> playbackTelemetry(int status);
std::optional<std::string> unloadCached(int status);
std::optional<std::string> clearCache(int status);
// 0 and 1 are success (inactive and active meters).
std::optional<std::string> masterSpectrum(int status);

}  // namespace tessarine::shell::engine_status
