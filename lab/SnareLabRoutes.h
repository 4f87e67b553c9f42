#pragma once

#include "AudioBuffer.h"
#include "HelperEnvironment.h"
#include "HelperServer.h"

#include <string>

namespace tessarine::calix {

// Base64 text length of 64 MiB plus 4.
inline constexpr size_t kBase64TextLimit = 89478492;
inline constexpr size_t kSuppliedAudioLimit = 67108864;

// `_decode_supplied_library_audio`: strict Base64, 64 MiB cap, libsndfile
// decode, non-finite values cleaned, two channels.
AudioBuffer _decode_supplied_library_audio(const std::string& audioBase64);

// The /snare-lab routes of the helper.
void installSnareLabRoutes(HelperRouter& router, const HelperFolders& folders);

} // namespace tessarine::calix
