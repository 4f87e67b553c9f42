// The desktop's checks of the helper's normalisation answer, one faulty
// answer of the helper fake (this process's child on 127.0.0.1:8010, in a
// network namespace of its own) per case.
#include "fakes/calix_helper/FakeHelperLauncher.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "shell/CalixBackend.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

using namespace tessarine;

// Feeds one source to normalise_and_store per table row and compares the error text for each
// faulty answer. The category travels with the request and selects the fake's answer, while the
// cache starts empty and is counted once after the last row, so a row that stored something would
// show there. The helper child must be running before the first row, because its process id and
// port form the peer that each call is given.
TEST(PlexwellDrawAnswers, EachFaultyHelperAnswerHasItsMessageAndStoresNothing)
{
    shell::CalixBackendState calix;
    fakes::FakeHelperLauncher launcher(testpaths::calixHelperFake(), "draw-answers");
    ASSERT_EQ(calix.start(launcher), std::nullopt);
    const auto folder = std::filesystem::temp_directory_path() / ("plexwell-answers-" + std::to_string(::getpid()));
    // Entries left by an earlier process with the same id would spoil the final count.
    std::filesystem::remove_all(folder);
    auto cache = storage::LibraryAudioCache::open(folder);
    ASSERT_TRUE(cache.ok()) << cache.error();

    // The category tells the fake which answer to give.
    const std::pair<const char*, const char*> cases[] = {
        {"success-false", "Desktop library did not return audio data"},
        {"blank-audio", "Desktop library did not return audio data"},
        {"zero-rate", "Desktop library returned invalid audio metadata"},
        {"zero-frames", "Desktop library returned invalid audio metadata"},
        {"missing-frames", "Desktop library returned invalid data: "},
        {"invalid-base64", "Desktop library returned invalid base64 audio"},
        {"over-limit", "Desktop library audio exceeds the 64 MiB limit"},
        {"refused-too-large", "Desktop library audio exceeds the 64 MiB limit"},
    };
    for (const auto& [category, message] : cases) {
        SCOPED_TRACE(category);
        // These four bytes need not be a whole WAV, since the fake answers by category. They are
        // wrapped anew for each row because the draw is moved into the call.
        const std::uint8_t source[] = {'R', 'I', 'F', 'F'};
        services::ProtectedLibraryAudio drawn{std::nullopt, platform::AudioBytes(std::span<const std::uint8_t>(source)),
                                              std::nullopt};
        const auto result = plexwell::normalise_and_store(*cache, {"Kit", category, "artist"}, std::move(drawn),
                                                          {calix.childPid(), 8010});
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        const std::string& text = std::get<std::string>(result);
        // A message ending in ": " is only a prefix; some detail must follow it, but its wording
        // is left open.
        if (std::string_view(message).ends_with(": "))
            EXPECT_TRUE(text.starts_with(message) && text.size() > std::strlen(message)) << text;
        else
            EXPECT_EQ(text, message);
    }
    auto stats = cache->stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->entryCount, 0u);
    calix.stop();
    std::filesystem::remove_all(folder);
}
