/*
 * Finds audio files in a tree of artist and category folders, and draws paths in random order so
 * that a bag is used up before it is refilled. The listing functions read the disk afresh on each
 * call and keep nothing. The lasting state is in the shuffle bags, one per key, which a mutex
 * guards. A list from _find_artist_category_files can be passed to a draw as it is, since the draw
 * normalises and sorts its own copy.
 */
#include "ArtistLibrary.h"

#include "LibrarySelection.h"
#include "UnicodeText.h"

#include <algorithm>
#include <sodium.h>

namespace tessarine::calix {

namespace fs = std::filesystem;

static uint64_t secureSeed()
{
    uint64_t seed = 0;
    randombytes_buf(&seed, sizeof seed);
    return seed;
}

ShuffleBagState::ShuffleBagState() : ShuffleBagState(secureSeed()) {}

ShuffleBagState::ShuffleBagState(uint64_t seed) : random_(seed) {}

static std::string normalisePath(const std::string& path)
{
    // Works on the text alone, without touching the disk or resolving links: "a/./b/../c/" becomes
    // "a/c". The size test keeps the root "/" whole.
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? "." : text;
}

std::string ShuffleBagState::draw(const std::string& bagKey, std::vector<std::string> paths)
{
    if (paths.empty())
        throw MissingFileError("No files available for shuffle bag");
    for (std::string& path : paths)
        path = normalisePath(path);
    // The binary search below needs sorted paths, and sorting makes a refill independent of the
    // order in which the caller listed them.
    std::sort(paths.begin(), paths.end());

    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string>& bag = bags_[bagKey];
    // Paths that the caller no longer lists leave the bag at once, while newly listed ones wait
    // for the next refill.
    std::erase_if(bag, [&](const std::string& path) { return !std::binary_search(paths.begin(), paths.end(), path); });
    if (bag.empty()) {
        bag = paths;
        std::shuffle(bag.begin(), bag.end(), random_);
        auto last = last_.find(bagKey);
        // Draws come off the back, so a refill could repeat the path that ended the previous
        // round. With three paths, the back one is then swapped with index 0 or 1; a single path
        // has to repeat.
        if (last != last_.end() && bag.size() > 1 && bag.back() == last->second) {
            std::uniform_int_distribution<size_t> other(0, bag.size() - 2);
            std::swap(bag.back(), bag[other(random_)]);
        }
    }
    std::string drawn = std::move(bag.back());
    bag.pop_back();
    last_[bagKey] = drawn;
    return drawn;
}

ShuffleBagState& processShuffleBags()
{
    // Built on the first call, so every caller in the process shares the same bags and the same
    // memory of last draws.
    static ShuffleBagState state;
    return state;
}

std::string _draw_from_shuffle_bag(const std::string& bagKey, const std::vector<std::string>& paths)
{
    return processShuffleBags().draw(bagKey, paths);
}

bool hasSupportedAudioExtension(const fs::path& file)
{
    std::string extension = file.extension().string();
    // The unsigned char parameter matters: passing a negative char to tolower is undefined.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kAudioExtensions.begin(), kAudioExtensions.end(),
                       [&](const char* known) { return extension == known; });
}

// Calls found(path) for each supported file until it answers false.
template <typename Found>
static void walkAudioFiles(const fs::path& folder, Found&& found)
{
    // The error-code overloads keep an unreadable folder from throwing. An error in the iteration
    // ends the walk quietly, and the files already reported stand.
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (it->is_regular_file(statusError) && hasSupportedAudioExtension(it->path()))
            if (!found(it->path()))
                return;
    }
}

std::vector<std::string> _find_artist_category_files(const fs::path& artistsFolder, const std::string& artist,
                                                     const std::string& rawCategory)
{
    std::string category = unicodeLower(unicodeTrim(rawCategory));
    if (!isArtistCategory(category))
        throw MissingFileError("Unsupported Forge category: " + category);
    // The name must be a single path component, so that the joined path stays directly under
    // artistsFolder. The explicit length of 3 makes the null character part of the searched set.
    if (artist.empty() || artist == "." || artist == ".." || artist.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        throw MissingFileError("Invalid artist folder name: " + artist);
    fs::path artistFolder = artistsFolder / artist;
    if (!fs::is_directory(artistFolder))
        throw MissingFileError("Artist folder not found: " + artistFolder.string());
    fs::path categoryFolder = artistFolder / category;
    if (!fs::is_directory(categoryFolder))
        throw MissingFileError("Category folder not found: " + categoryFolder.string());
    std::vector<std::string> files;
    walkAudioFiles(categoryFolder, [&](const fs::path& file) {
        files.push_back(file.string());
        return true;
    });
    if (files.empty())
        throw MissingFileError("No audio samples found in: " + categoryFolder.string());
    return files;
}

std::vector<ArtistEntry> listLocalArtists(const fs::path& artistsFolder)
{
    std::vector<ArtistEntry> artists;
    std::error_code error;
    // A missing root gives an empty list here, whereas _find_artist_category_files throws for a
    // missing folder.
    if (!fs::is_directory(artistsFolder, error))
        return artists;
    std::vector<std::pair<std::string, std::string>> folders; // lower-cased key, name
    for (fs::directory_iterator it(artistsFolder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (it->is_directory(statusError)) {
            std::string name = it->path().filename().string();
            folders.emplace_back(unicodeLower(name), name);
        }
    }
    // Orders by the lower-cased key and breaks ties by the real name, so "Abba" comes before
    // "abba" whatever order the disk gave.
    std::sort(folders.begin(), folders.end());
    for (const auto& [key, name] : folders) {
        ArtistEntry entry{name, {}};
        for (const char* category : kArtistCategories) {
            fs::path folder = artistsFolder / name / category;
            if (!fs::is_directory(folder, error))
                continue;
            bool any = false;
            walkAudioFiles(folder, [&](const fs::path&) {
                any = true;
                // One file is enough to prove the category is not empty, so the walk stops there.
                return false;
            });
            if (any)
                entry.categories.emplace_back(category);
        }
        // Artists without a supported file in any known category are left out.
        if (!entry.categories.empty())
            artists.push_back(std::move(entry));
    }
    return artists;
}

} // namespace tessarine::calix
