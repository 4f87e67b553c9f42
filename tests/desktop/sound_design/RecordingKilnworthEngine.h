// Stand-ins for the forge's engine functions with their exact C signatures:
// each records what it was handed, in parameter order, and answers a status
// the test chooses.
#pragma once

#include "desktop/shell/CommandHarness.h"
#include "sound_design/KilnworthCommands.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace tessarine::testing_support {

struct EngineRecord {
    int calls = 0;
    std::vector<double> values;  // every int and float parameter, in order
    std::vector<char> types;     // 'i' for int, 'f' for float, 'p' for a pointer
    std::vector<std::vector<float>> arrays;  // automation times and values; {-1} for a null pointer
    std::string path;
    int status = 0;
    float pitchAnswer = 0.0f;
    std::vector<uint8_t> bytesToWrite;  // the export stand-in writes these (or nothing) at its path
    int postProcessCalls = 0;
    std::string postProcessArgs;
};

inline EngineRecord& record() {
    static EngineRecord r;
    return r;
}

template <typename T>
void recordValue(T value) {
    auto& r = record();
    if constexpr (std::is_same_v<T, int>) {
        r.types.push_back('i');
        r.values.push_back(value);
    } else if constexpr (std::is_same_v<T, float>) {
        r.types.push_back('f');
        r.values.push_back(value);
    } else if constexpr (std::is_same_v<T, const char*>) {
        r.types.push_back('p');
        r.path = value ? value : "";
    } else {
        static_assert(std::is_same_v<T, int>, "no forge function takes this type");
    }
}

template <typename... A>
int recordCall(A... arguments) {
    auto& r = record();
    ++r.calls;
    r.values.clear(), r.types.clear(), r.arrays.clear(), r.path.clear();
    (recordValue(arguments), ...);
    if (!r.path.empty()) {  // as the engine's export, which always leaves a file
        std::ofstream out(r.path, std::ios::binary);
        out.write((const char*) r.bytesToWrite.data(), (std::streamsize) r.bytesToWrite.size());
    }
    return r.status;
}

inline float recordPitchCall(int sampleId, float sourceStartMs) {
    recordCall(sampleId, sourceStartMs);
    return record().pitchAnswer;
}

inline int recordAutomationCall(int region, int parameter, const float* times, const float* values, int count) {
    recordCall(region, parameter, count);
    auto& r = record();
    r.arrays.push_back(times ? std::vector<float>(times, times + count) : std::vector<float>{-1.0f});
    r.arrays.push_back(values ? std::vector<float>(values, values + count) : std::vector<float>{-1.0f});
    return r.status;
}

inline std::optional<std::string> recordPostProcess(std::string_view path, float ombra, float vrenn,
                                                    std::string_view mode, int order) {
    auto& r = record();
    ++r.postProcessCalls;
    r.postProcessArgs = std::string(path) + "|" + std::to_string(ombra) + "|" + std::to_string(vrenn) + "|" +
                        std::string(mode) + "|" + std::to_string(order);
    return std::nullopt;
}

// Every function recorded, the post-process included.
inline sound_design::KilnworthEngine recordingEngine() {
    sound_design::KilnworthEngine e;
    e.playPreview = &recordCall;
    e.refreshPreview = &recordCall;
    e.exportPreview = &recordCall;
    e.playRegion = &recordCall;
    e.detectPitch = &recordPitchCall;
    e.playTransientBodyMorph = &recordCall;
    e.playBodyTailMorph = &recordCall;
    e.setAuditionFilters = &recordCall;
    e.setAuditionCharacter = &recordCall;
    e.setPreviewLooping = &recordCall;
    e.setPreviewRegionFilters = &recordCall;
    e.setAutomation = &recordAutomationCall;
    e.postProcessFile = &recordPostProcess;
    return e;
}

// The forge commands registered over a set of engine functions, called as the page calls them.
struct KilnworthCommandsUnderTest {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> steps;
    explicit KilnworthCommandsUnderTest(const sound_design::KilnworthEngine& engine) {
        shell::DesktopRoom room{commands, steps};
        sound_design::registerKilnworthCommands(room, engine);
    }
    Answer call(const std::string& name, platform::Json args = platform::Json::object()) {
        return *testing_support::call(commands, name, std::move(args));
    }
};

}  // namespace tessarine::testing_support
