#pragma once

#include <filesystem>
#include <string>

// A fresh tree of empty WAV files under TMPDIR/storage-bench/<name>: packs of
// kits, each kit a folder of files (the scan knows WAV files by name and
// opens none).
std::filesystem::path generate_sample_tree(const std::string& name, int packs, int kitsPerPack, int filesPerKit);
