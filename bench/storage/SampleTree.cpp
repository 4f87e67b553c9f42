/*
 * Builds the folder tree the scan benches read: packs hold kits, kits hold empty files, and the
 * caller gets the root and removes it when finished.
 */
#include "SampleTree.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path generate_sample_tree(const std::string& name, int packs, int kitsPerPack, int filesPerKit)
{
    const char* tmp = std::getenv("TMPDIR");
    const fs::path root = fs::path(tmp != nullptr ? tmp : "/tmp") / "storage-bench" / name;
    // Files left from a run that stopped early would add to the totals, so the old root goes
    // first.
    fs::remove_all(root);
    for (int p = 0; p < packs; ++p)
        for (int k = 0; k < kitsPerPack; ++k) {
            const fs::path kit = root / ("Pack " + std::to_string(p)) / ("Kit " + std::to_string(k));
            fs::create_directories(kit);
            for (int f = 0; f < filesPerKit; ++f) {
                const int fd = ::open((kit / ("Hit " + std::to_string(f) + ".wav")).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd < 0)
                    std::abort();
                ::close(fd);
            }
        }
    return root;
}
