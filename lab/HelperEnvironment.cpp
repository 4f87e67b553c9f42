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
    for (const fs::path& folder : {folders.previews, folders.masters}) {
        fs::create_directories(folder);
        if (!fs::is_directory(folder))
            throw std::runtime_error("Not a folder: " + folder.string());
    }
}

std::optional<std::string> readLocalSecret()
{
    std::string secret = environmentTrimmed(kSecretVariable);
    if (secret.size() < kMinimumSecretLength)
        return std::nullopt;
    return secret;
}

static bool isLoopbackHost(const std::string& host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8 as a dotted quad.
    int parts[4];
    char tail;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int part : parts)
        if (part < 0 || part > 255)
            return false;
    return parts[0] == 127 && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::optional<ServiceBase> parseServiceBase(const std::string& rawText, std::string& error)
{
    std::string text = trimAscii(rawText);
    size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string::npos) {
        error = "the base address has no scheme";
        return std::nullopt;
    }
    std::string scheme = text.substr(0, schemeEnd);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = text.substr(schemeEnd + 3);
    size_t pathStart = rest.find('/');
    std::string authority = rest.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (authority.empty() || authority.find('@') != std::string::npos
        || path.find_first_of("?#") != std::string::npos) {
        error = "the base address must be scheme://host[:port][/path]";
        return std::nullopt;
    }
    std::string host = authority;
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) {
            error = "the base address has a broken IPv6 host";
            return std::nullopt;
        }
        host = host.substr(0, close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string::npos) {
        host = host.substr(0, colon);
    }
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https") {
    } else if (scheme == "http") {
        if (!isLoopbackHost(host)) {
            error = "plain http is accepted only for loopback addresses";
            return std::nullopt;
        }
    } else {
        error = "the base address must use https";
        return std::nullopt;
    }
    return ServiceBase{scheme + "://" + authority, path};
}

} // namespace tessarine::calix
