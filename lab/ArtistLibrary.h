#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Local artist sample folders: the shuffle bag that draws without immediate
// repeats, the category file walk and the listing of artists.
namespace tessarine::calix {

class ShuffleBagState {
public:
    ShuffleBagState(); // seeded from the system's random source
    explicit ShuffleBagState(uint64_t seed);

    // One path of the list; each is drawn once per cycle and a new cycle never
    // starts with the path that ended the previous one (unless there is one path).
    std::string draw(const std::string& bagKey, std::vector<std::string> paths);

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> bags_;
    std::map<std::string, std::string> last_;
    std::mt19937_64 random_;
};

// The process-wide bag state, empty at every start of the helper.
ShuffleBagState& processShuffleBags();

std::string _draw_from_shuffle_bag(const std::string& bagKey, const std::vector<std::string>& paths);

// Every supported audio file under artists/<artist>/<category>, recursively,
// without following folder links. Refusals are MissingFileError.
std::vector<std::string> _find_artist_category_files(const std::filesystem::path& artistsFolder,
                                                     const std::string& artist, const std::string& category);

struct ArtistEntry {
    std::string name;
    std::vector<std::string> categories;
};

// Artists (sorted by lower-cased name) with the categories that hold at least
// one supported file; an absent folder gives no artists.
std::vector<ArtistEntry> listLocalArtists(const std::filesystem::path& artistsFolder);

bool hasSupportedAudioExtension(const std::filesystem::path& file);

} // namespace tessarine::calix
