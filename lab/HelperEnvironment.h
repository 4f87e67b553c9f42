#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "service_address/ServiceAddress.h"

namespace tessarine::calix {

inline constexpr const char* kApplicationIdentifier = "com.tonewarden.tessarine-desktop";
inline constexpr const char* kSecretVariable = "TESSARINE_LOCAL_SECRET";
inline constexpr size_t kMinimumSecretLength = 32;

// Leading and trailing ASCII white space removed (environment texts).
std::string trimAscii(std::string_view text);

// The helper's data root, first match wins: TESSARINE_DESKTOP_DATA_DIR itself
// (leading "~" expanded), LOCALAPPDATA, XDG_DATA_HOME, ~/.local/share, the
// last three with the application identifier appended.
std::filesystem::path _desktop_data_root();

struct HelperFolders {
    std::filesystem::path calixData;
    std::filesystem::path artists;
    std::filesystem::path previews;
    std::filesystem::path masters;
};

HelperFolders helperFoldersUnder(const std::filesystem::path& dataRoot);

// Creates previews and masters with their parents; throws on failure.
void createHelperFolders(const HelperFolders& folders);

// The trimmed secret, or nothing when it is missing or too short.
std::optional<std::string> readLocalSecret();

// The maker API host is a setting shared with the desktop (see ServiceAddress.h).
using common::ServiceBase;
using common::parseServiceBase;

} // namespace tessarine::calix
