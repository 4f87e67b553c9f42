#include "MySamples.h"

#include "StoreFiles.h"
#include "UnicodeText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

using FolderKey = std::pair<dev_t, ino_t>;

bool isWavName(const fs::path& path)
{
    const std::string ext = path.extension().native();
    if (ext.size() != 4 || !is_valid_utf8(ext))
        return false;
    auto lower = [](char c) { return (char) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(ext[1]) == 'w' && lower(ext[2]) == 'a' && lower(ext[3]) == 'v';
}

// Links inside linked folders are followed this deep: a web of links to
// one another must not multiply the walk without end.
constexpr std::size_t kMaxNestedLinks = 8;

struct Step {
    FolderKey key;
    bool throughLink;
};

struct Walk {
    fs::path root;
    std::vector<Step> chain; // the folders being walked, root first
    std::vector<MySamplesFolder> out;
};

// Nothing when the path is no folder (any more); `error` tells whether it
// could not be looked at.
std::optional<FolderKey> folderKey(const fs::path& path, std::error_code& error)
{
    error.clear();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error.assign(errno, std::system_category());
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode))
        return std::nullopt;
    return FolderKey{info.st_dev, info.st_ino};
}

Result<Done> unreadableFolder(const fs::path& folder, const std::error_code& error)
{
    return fail("Could not read sample folder " + lossy_utf8(folder) + ": " + error_code_text(error));
}

// Below the root a walk passes over what a drive really holds, and says so:
// folders only the system may read (lost+found, .Spotlight-V100) and one
// removed while the walk ran. Any other error (EIO, EMFILE, ENOMEM, ELOOP)
// fails the scan, or the page would take a partial listing for the whole drive.
Result<Done> passOverOrFail(const fs::path& path, const std::error_code& error, const char* what = "sample folder")
{
    if (error != std::errc::permission_denied && error != std::errc::operation_not_permitted &&
        error != std::errc::no_such_file_or_directory)
        return unreadableFolder(path, error);
    std::fprintf(stderr, "[MY SAMPLES] skipped %s %s: %s\n", what,
                 escape_control_characters(lossy_utf8(path)).c_str(), error_code_text(error).c_str());
    std::fflush(stderr);
    return Done{};
}

// Depth first, links followed; only a folder already on the chain being
// walked is a cycle, so a folder reached by several paths is listed at each.
Result<Done> collect(Walk& walk, const fs::path& current)
{
    std::vector<std::pair<fs::path, bool>> subFolders; // path, reached through a link
    std::vector<std::string> files;
    std::error_code ec;
    fs::directory_iterator it(current, ec), end;
    if (ec && current == walk.root)
        return unreadableFolder(current, ec);
    if (ec)
        return passOverOrFail(current, ec);
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not read sample folder entry: " + error_code_text(ec));
        const fs::path path = current / it->path().filename();
        // The listing already knows each entry's type; only links need a stat.
        std::error_code typeError;
        const bool link = it->is_symlink(typeError);
        bool folder = false;
        bool regular = false;
        if (!typeError && link) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0) {
                folder = S_ISDIR(info.st_mode);
                regular = S_ISREG(info.st_mode);
            } else {
                typeError.assign(errno, std::system_category());
            }
        } else if (!typeError) {
            folder = it->is_directory(typeError);
            if (!typeError && !folder)
                regular = it->is_regular_file(typeError);
        }
        // A dangling link (or an entry removed meanwhile) is no sample; an
        // entry that cannot be looked at is the listing's error like any other.
        if (typeError == std::errc::no_such_file_or_directory)
            continue;
        if (typeError) {
            if (auto passed = passOverOrFail(path, typeError, "sample folder entry"); !passed)
                return passed;
            continue;
        }
        if (folder)
            subFolders.emplace_back(path, link);
        else if (regular && isWavName(path))
            files.push_back(lossy_utf8(path));
    }
    if (ec)
        return fail("Could not read sample folder entry: " + error_code_text(ec));
    std::sort(files.begin(), files.end());
    std::sort(subFolders.begin(), subFolders.end(),
              [](const auto& a, const auto& b) { return a.first.filename().native() < b.first.filename().native(); });

    if (!files.empty() && current != walk.root) {
        const fs::path relative = current.lexically_relative(walk.root);
        if (relative.empty() || *relative.begin() == "..")
            return fail("Sample folder is outside the selected root");
        std::string rel = lossy_utf8(relative);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        std::string name;
        for (char c : rel)
            name += c == '/' ? std::string(" / ") : std::string(1, c);
        walk.out.push_back({std::move(name), std::move(rel), std::move(files)});
    }

    const auto linksOnChain = (std::size_t) std::count_if(walk.chain.begin(), walk.chain.end(),
                                                          [](const Step& s) { return s.throughLink; });
    for (const auto& [sub, link] : subFolders) {
        if (link && linksOnChain >= kMaxNestedLinks)
            continue;
        std::error_code statError;
        const auto key = folderKey(sub, statError);
        if (statError) {
            if (auto passed = passOverOrFail(sub, statError); !passed)
                return passed;
            continue;
        }
        if (!key)
            continue;
        if (std::any_of(walk.chain.begin(), walk.chain.end(), [&](const Step& s) { return s.key == *key; }))
            continue;
        walk.chain.push_back({*key, link});
        auto walked = collect(walk, sub);
        walk.chain.pop_back();
        if (!walked)
            return walked;
    }
    return Done{};
}

} // namespace

Result<std::vector<MySamplesFolder>> scan_my_samples_root(std::string_view rootPath)
{
    if (rootPath.find('\0') != std::string_view::npos)
        return fail("Could not open MY SAMPLES root: the path contains a NUL byte");
    std::error_code ec;
    const fs::path root = fs::canonical(fs::path(std::string(rootPath)), ec);
    if (ec)
        return fail("Could not open MY SAMPLES root: " + error_code_text(ec));
    std::error_code statError;
    const auto rootKey = folderKey(root, statError);
    if (!rootKey)
        return fail("MY SAMPLES root is not a folder");
    Walk walk;
    walk.root = root;
    walk.chain.push_back({*rootKey, false});
    if (auto walked = collect(walk, walk.root); !walked)
        return fail(walked.error());
    std::vector<MySamplesFolder>& folders = walk.out;
    std::vector<std::pair<std::string, std::size_t>> keys;
    for (std::size_t i = 0; i < folders.size(); ++i)
        keys.emplace_back(unicode_lower(folders[i].name), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<MySamplesFolder> sorted;
    sorted.reserve(folders.size());
    for (const auto& [key, i] : keys)
        sorted.push_back(std::move(folders[i]));
    return sorted;
}

nlohmann::ordered_json to_wire(const MySamplesFolder& f)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = f.name;
    j["relative_path"] = f.relativePath;
    j["files"] = f.files;
    return j;
}

} // namespace tessarine::storage
