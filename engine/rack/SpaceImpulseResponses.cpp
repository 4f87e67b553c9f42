/*
 * Finds the impulse response files by trying a list of folders in order and stopping at the first
 * one that holds an audio file. Folders are never merged, so one matching file early in the list
 * hides everything in later ones. The name list is built from the same search and therefore has
 * the same order.
 */
#include "rack/SpaceImpulseResponses.h"
#include "base/CText.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Adds three places per level, starting at the level itself and then climbing through at most five
// parents.
void addNearFolders(juce::Array<juce::File>& candidates, juce::File level)
{
    for (int depth = 0; depth < 6; ++depth) {
        candidates.add(level.getChildFile("irs"));
        candidates.add(level.getChildFile("cpp").getChildFile("irs"));
        candidates.add(level.getChildFile("resources").getChildFile("irs"));
        const juce::File parent = level.getParentDirectory();
        // The root is its own parent, so the climb ends here instead of adding the same folders
        // again.
        if (parent == level)
            break;
        level = parent;
    }
}

bool isImpulseResponseFile(const juce::File& file)
{
    const juce::String extension = file.getFileExtension().toLowerCase();
    return extension == ".wav" || extension == ".aiff" || extension == ".aif" || extension == ".flac";
}

} // namespace

juce::Array<juce::File> findSpaceImpulseResponses()
{
    juce::Array<juce::File> candidates;
    // Tried before all others. A relative path counts from the working directory, while
    // getChildFile takes an absolute one as it stands.
    if (const auto fromEnvironment = tessarine::stringFromCText(std::getenv("TESSARINE_IR_DIR")); fromEnvironment && fromEnvironment->isNotEmpty())
        candidates.add(juce::File::getCurrentWorkingDirectory().getChildFile(*fromEnvironment));
    addNearFolders(candidates, juce::File::getCurrentWorkingDirectory());
    const juce::File libraryFolder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    addNearFolders(candidates, libraryFolder);
    // Reaches the Resources folder beside the binary's own, as in a macOS bundle.
    candidates.add(libraryFolder.getParentDirectory().getChildFile("Resources").getChildFile("irs"));

    for (const auto& folder : candidates) {
        if (!folder.isDirectory())
            continue;
        std::vector<juce::File> kept;
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
            if (isImpulseResponseFile(entry.getFile()))
                kept.push_back(entry.getFile());
        if (kept.empty())
            continue;
        // Directory iteration promises no order, so sorting keeps the list stable between calls.
        // The comparison is by bytes: "B.wav" comes before "a.wav".
        std::sort(kept.begin(), kept.end(), [](const juce::File& a, const juce::File& b) {
            return a.getFileName().toStdString() < b.getFileName().toStdString();
        });
        juce::Array<juce::File> result;
        for (const auto& file : kept)
            result.add(file);
        return result;
    }
    return {};
}

std::vector<std::string> tessarineSpaceImpulseResponseNames()
{
    std::vector<std::string> names;
    for (const auto& file : findSpaceImpulseResponses())
        names.push_back(file.getFileName().toStdString());
    return names;
}
