// The commands that write an engine sample to the render folder, at a quit:
// every one fails and leaves no file behind, as renders do, against the real
// engine on the JACK dummy device.
#include "desktop/services/ServiceTestAudio.h"
#include "platform/RenderFolder.h"
#include "plexwell/PlexwellGenerationRender.h"
#include "services/TrayClone.h"
#include "storage/WorkspaceLinks.h"
#include "storage/WorkspaceStore.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace tessarine;
namespace fs = std::filesystem;

namespace {

struct Writer {
    const char* name;
    // The writer's error text, or "" when it answered a result.
    std::function<std::string(int sampleId)> write;
};

std::vector<std::string> renderFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::renderFolder()))
        names.push_back(entry.path().filename().string());
    return names;
}

// In the child: 0 when every writer failed at the quit and left nothing.
int writersAfterAQuit() {
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (tessarine_engine_init() != 0) {
        std::fprintf(stderr, "the engine did not start (needs the JACK dummy server of the test run)\n");
        return 2;
    }
    const fs::path data = fs::temp_directory_path() / "quit-render-writers";
    fs::remove_all(data);
    fs::create_directories(data);
    auto store = storage::WorkspaceStore::open(storage::Result<fs::path>(data));
    if (!store) {
        std::fprintf(stderr, "no workspace store: %s\n", store.error().c_str());
        return 2;
    }
    const std::string wav = testing_support::toneWav(4800);
    const auto cache = [&] {
        return tessarine_engine_cache_wav_memory(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
    };
    const Writer writers[] = {
        {"tray clone",
         [](int id) {
             auto clone = services::clone_cached_audio_for_rondelay(id, 0.0f, 0.0f);
             return clone ? std::string() : clone.error();
         }},
        {"workspace store",
         [&](int id) {
             auto asset = storage::workspace_store_cached_audio(*store, id, "Kick.wav");
             return asset ? std::string() : asset.error();
         }},
        {"Plexwell render",
         [](int id) {
             auto path = plexwell::export_native_plexwell_render(id, "classic", 1);
             return path ? std::string() : path.error();
         }},
    };
    for (const Writer& writer : writers)
        if (const std::string error = writer.write(cache()); !error.empty()) {
            std::fprintf(stderr, "%s failed before the quit: %s\n", writer.name, error.c_str());
            return 2;
        }
    for (const std::string& name : renderFolderNames())
        if (name.find("tessarine_plexwell_classic_") == 0) fs::remove(platform::renderFolder() / name);

    platform::abandonRenderFiles();
    int faults = 0;
    for (const Writer& writer : writers) {
        const std::string error = writer.write(cache());
        if (error.empty()) {
            std::fprintf(stderr, "%s answered a result after the quit\n", writer.name);
            ++faults;
        }
        for (const std::string& name : renderFolderNames()) {
            std::fprintf(stderr, "%s left %s behind\n", writer.name, name.c_str());
            ++faults;
        }
    }
    return faults == 0 ? 0 : 1;
}

}  // namespace

// Abandoning is for good, so the case runs in a process of its own.
TEST(QuitRenderWriters, EveryWriterOfAnEngineSampleFailsAtAQuitAndLeavesNoFile) {
    EXPECT_EXIT(std::_Exit(writersAfterAQuit()), ::testing::ExitedWithCode(0), "");
}
