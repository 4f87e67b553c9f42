#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessarine::calix {

inline constexpr const char* kApplicationIdentifier = "com.tonewarden.tessarine-desktop";
inline constexpr const char* kSecretVariable = "TESSARINE_LOCAL_SECRET";
// The maker API host is a setting; plain http is refused except on loopback.
inline constexpr const char* kMakerApiBaseVariable = "TESSARINE_MAKER_API_BASE";
inline constexpr const char* kDefaultMakerApiBase = "https://api.tonewarden.com";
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

// A base address split for the HTTP client: "scheme://host:port" and a path
// prefix without trailing slash.
struct ServiceBase {
    std::string schemeHostPort;
    std::string pathPrefix;
};

// Parses and checks a base address: https anywhere, http only for loopback
// hosts. Answers the reason in `error` when refused.
std::optional<ServiceBase> parseServiceBase(const std::string& text, std::string& error);

} // namespace tessarine::calix
