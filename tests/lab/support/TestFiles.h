#pragma once

#include <filesystem>
#include <fstream>

namespace tessarine::tests {

// A small file at root/relative, with its folders.
inline void touchFile(const std::filesystem::path& root, const std::filesystem::path& relative)
{
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << "x";
}

} // namespace tessarine::tests
