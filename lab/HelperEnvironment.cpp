/*
 * Works out where the helper keeps its data and reads its secret, both from environment variables.
 * _desktop_data_root picks the root, helperFoldersUnder derives the paths without touching the
 * disk, and createHelperFolders then makes the two output folders.
 */
#include "HelperEnvironment.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace tessarine::calix {

namespace fs = std::filesystem;

std::string trimAscii(std::string_view text)
{
    const char* spaces = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(spaces);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(spaces);
    return std::string(text.substr(first, last - first + 1));
}

// Unset and blank variables both come back empty, so callers fall through to their next choice
// with one test.
static std::string environmentTrimmed(const char* name)
{
    const char* value = std::getenv(name);
    return value ? trimAscii(value) : std::string();
}

static fs::path homeFolder()
{
    std::string home = environmentTrimmed("HOME");
    if (!home.empty())
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    throw std::runtime_error("The user's home folder is unknown");
}

static fs::path expandTilde(const std::string& text)
{
    if (text == "~")
        return homeFolder();
    // Dropping both characters matters: "/music" would be an absolute path and replace the home
    // folder, while "music" is appended to it. Forms such as "~name/music" are returned unchanged.
    if (text.size() >= 2 && text[0] == '~' && text[1] == '/')
        return homeFolder() / text.substr(2);
    return text;
}

fs::path _desktop_data_root()
{
    if (std::string dir = environmentTrimmed("TESSARINE_DESKTOP_DATA_DIR"); !dir.empty())
        return expandTilde(dir);
    if (std::string dir = environmentTrimmed("LOCALAPPDATA"); !dir.empty())
        return fs::path(dir) / kApplicationIdentifier;
    if (std::string dir = environmentTrimmed("XDG_DATA_HOME"); !dir.empty())
        return fs::path(dir) / kApplicationIdentifier;
    return homeFolder() / ".local" / "share" / kApplicationIdentifier;
}

HelperFolders helperFoldersUnder(const fs::path& dataRoot)
{
    fs::path calix = dataRoot / "calix-data";
    return {calix, calix / "artists", calix / "previews", calix / "masters"};
}

void createHelperFolders(const HelperFolders& folders)
{
    // The artists folder is not created here; listLocalArtists treats an absent one as having no
    // artists.
    for (const fs::path& folder : {folders.previews, folders.masters}) {
        fs::create_directories(folder);
        if (!fs::is_directory(folder))
            throw std::runtime_error("Not a folder: " + folder.string());
    }
}

std::optional<std::string> readLocalSecret()
{
    std::string secret = environmentTrimmed(kSecretVariable);
    // Length is measured after trimming, so 31 characters padded with spaces are still refused.
    if (secret.size() < kMinimumSecretLength)
        return std::nullopt;
    return secret;
}

} // namespace tessarine::calix
