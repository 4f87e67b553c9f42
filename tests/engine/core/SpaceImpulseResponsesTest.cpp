/*
 * Checks where the engine looks for impulse response files and how it hands out their names. Each
 * test builds a small folder tree under the temporary directory, points TESSARINE_IR_DIR or the
 * working directory at it, and then asks for the count and the names by index. Both settings
 * belong to the whole process, so the fixture sets them up and restores them around each test.
 */
#include "tessarine_engine.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class SpaceImpulseResponses : public ::testing::Test {
protected:
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ir-search");
    juce::File work = root.getChildFile("work");

    void SetUp() override
    {
        // Leftovers of an earlier run would change the counts. The work folder must exist before
        // it can become the working directory, and the old directory is noted before the change.
        root.deleteRecursively();
        work.createDirectory();
        previous = juce::File::getCurrentWorkingDirectory();
        work.setAsCurrentWorkingDirectory();
    }
    void TearDown() override
    {
        previous.setAsCurrentWorkingDirectory();
        unsetenv("TESSARINE_IR_DIR");
    }
    static void touch(const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText("x"); }
    // Asks twice: first without a buffer for the size, which includes the closing zero byte, then
    // with a buffer of that size. The zero byte is dropped at the end, and an index without a name
    // gives an empty string.
    static std::string name(int index)
    {
        const int size = tessarine_engine_get_space_ir_name(index, nullptr, 0);
        if (size <= 0)
            return {};
        std::string text((size_t) size, '\0');
        EXPECT_EQ(tessarine_engine_get_space_ir_name(index, text.data(), size), size);
        text.pop_back();
        return text;
    }

private:
    juce::File previous;
};

} // namespace

TEST_F(SpaceImpulseResponses, EnvironmentFolderFirstSortedByCodePoint)
{
    const auto irs = root.getChildFile("chosen");
    touch(irs.getChildFile("hall.WAV"));
    touch(irs.getChildFile("Plate.aif"));
    touch(irs.getChildFile("notes.txt"));
    touch(irs.getChildFile("sub").getChildFile("deep.wav"));
    touch(work.getChildFile("irs").getChildFile("room.wav"));
    setenv("TESSARINE_IR_DIR", irs.getFullPathName().toRawUTF8(), 1);

    // Only two of the files count: the extension's case is ignored, text files and subfolders are
    // skipped, and the working directory's irs folder is not added. 'P' (0x50) sorts before 'h'
    // (0x68), where a sort ignoring case would put hall first.
    ASSERT_EQ(tessarine_engine_get_space_ir_count(), 2);
    EXPECT_EQ(name(0), "Plate.aif");
    EXPECT_EQ(name(1), "hall.WAV");
    EXPECT_EQ(tessarine_engine_get_space_ir_name(-1, nullptr, 0), 0);
    EXPECT_EQ(tessarine_engine_get_space_ir_name(2, nullptr, 0), 0);
}

TEST_F(SpaceImpulseResponses, EmptyEnvironmentFolderFallsBackToTheWorkingDirectory)
{
    const auto empty = root.getChildFile("empty");
    empty.createDirectory();
    setenv("TESSARINE_IR_DIR", empty.getFullPathName().toRawUTF8(), 1);
    touch(root.getChildFile("resources").getChildFile("irs").getChildFile("parent.flac"));
    touch(work.getChildFile("cpp").getChildFile("irs").getChildFile("room.wav"));
    // One file, not two: the search stops at the first folder that has any, so parent.flac shows
    // up only after the nearer folder is deleted.
    ASSERT_EQ(tessarine_engine_get_space_ir_count(), 1);
    EXPECT_EQ(name(0), "room.wav");

    work.getChildFile("cpp").deleteRecursively();
    ASSERT_EQ(tessarine_engine_get_space_ir_count(), 1) << "an ancestor of the working directory";
    EXPECT_EQ(name(0), "parent.flac");
}

TEST_F(SpaceImpulseResponses, SizeThenCopyProtocol)
{
    const auto irs = root.getChildFile("named");
    touch(irs.getChildFile("abcde.wav")); // 9 bytes
    setenv("TESSARINE_IR_DIR", irs.getFullPathName().toRawUTF8(), 1);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // The name's 9 bytes and the closing zero make 10. A null buffer or a capacity of 0 asks for
    // the size, a buffer that is too small gets the size negated, and exactly 10 is enough.
    EXPECT_EQ(tessarine_engine_get_space_ir_name(0, nullptr, 100), 10);
    EXPECT_EQ(tessarine_engine_get_space_ir_name(0, buffer, 0), 10);
    EXPECT_EQ(tessarine_engine_get_space_ir_name(0, buffer, 5), -10);
    EXPECT_EQ(buffer[0], '#') << "nothing copied";
    EXPECT_EQ(tessarine_engine_get_space_ir_name(0, buffer, 10), 10);
    EXPECT_STREQ(buffer, "abcde.wav");
    // The marker just behind the zero byte shows that the copy wrote nothing past the size it
    // reported.
    EXPECT_EQ(buffer[10], '#');
}
