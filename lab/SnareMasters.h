#pragma once

#include "AudioBuffer.h"

#include <filesystem>
#include <string>

// The forge's master files: lookup and loading by name, and the forged
// master with its preview, written under fresh names.
namespace tessarine::calix {

// The last path component of the name with ".wav" appended unless it ends in
// it (any case). Names that give no file name ("", ".", "..", a NUL) and
// names of anything but a regular file in `masters` throw MissingFileError
// "Snare Lab master not found: {file name}".
std::filesystem::path _resolve_master_path(const std::filesystem::path& masters, const std::string& name);

// Decoded, non-finite values cleaned, exactly two channels, at 48000 Hz.
AudioBuffer _load_master(const std::filesystem::path& masters, const std::string& name);

struct ForgedFiles {
    std::string name;                    // without extension
    std::filesystem::path masterPath;    // {name}.wav, 24-bit, in masters
    std::filesystem::path previewPath;   // {name}_preview.wav, 16-bit, in previews
};

// Writes the forged buffer as a 24-bit master and a 16-bit preview under a
// new "TESSRN_SNARELAB_FORGED_" name. Both files are created exclusively; a
// failed write removes its own partial file, and a failed preview leaves the
// master in place.
ForgedFiles writeForgedMasterAndPreview(const std::filesystem::path& masters, const std::filesystem::path& previews,
                                        const AudioBuffer& forged);

} // namespace tessarine::calix
