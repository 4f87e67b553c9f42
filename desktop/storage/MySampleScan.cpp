#include "MySamples.h"

#include "StoreFiles.h"
#include "UnicodeText.h"

#include <algorithm>
#include <filesystem>
#include <set>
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

// Depth first; `ancestors` holds the folders on the way down, so that a link
// back up the tree is not followed while a folder reached twice another way is.
Result<Done> collect(const fs::path& root, const fs::path& current, std::set<FolderKey>& ancestors,
                     std::vector<MySamplesFolder>& out)
{
    std::vector<fs::path> subFolders;
    std::vector<std::string> files;
    std::error_code ec;
    fs::directory_iterator it(current, ec), end;
    if (ec)
        return fail("Could not read sample folder " + lossy_utf8(current) + ": " + error_code_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not read sample folder entry: " + error_code_text(ec));
        const fs::path path = current / it->path().filename();
        // The listing already knows each entry's type; only links need a stat.
        std::error_code typeError;
        bool folder = false;
        if (it->is_symlink(typeError)) {
            struct stat info {};
            folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        } else {
            folder = it->is_directory(typeError);
        }
        if (folder)
            subFolders.push_back(path);
        else if (isWavName(path))
            files.push_back(lossy_utf8(path));
    }
    if (ec)
        return fail("Could not read sample folder entry: " + error_code_text(ec));
    std::sort(files.begin(), files.end());
    std::sort(subFolders.begin(), subFolders.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    if (!files.empty() && current != root) {
        const fs::path relative = current.lexically_relative(root);
        if (relative.empty() || *relative.begin() == "..")
            return fail("Sample folder is outside the selected root");
        std::string rel = lossy_utf8(relative);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        std::string name;
        for (char c : rel)
            name += c == '/' ? std::string(" / ") : std::string(1, c);
        out.push_back({std::move(name), std::move(rel), std::move(files)});
    }

    for (const auto& sub : subFolders) {
        struct stat info {};
        if (::stat(sub.c_str(), &info) != 0)
            continue;
        const FolderKey key{info.st_dev, info.st_ino};
        if (ancestors.contains(key))
            continue; // a link cycle
        ancestors.insert(key);
        auto walked = collect(root, sub, ancestors, out);
        ancestors.erase(key);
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
    struct stat info {};
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail("MY SAMPLES root is not a folder");
    std::set<FolderKey> ancestors{{info.st_dev, info.st_ino}};
    std::vector<MySamplesFolder> folders;
    auto walked = collect(root, root, ancestors, folders);
    if (!walked)
        return fail(walked.error());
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
