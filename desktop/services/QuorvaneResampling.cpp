/*
 * Checks the arguments, gathers one source's audio, wraps it as Base64 in a JSON upload and leaves
 * the exchange and the saving of the answer to receiveWavResult. The engine, the library cache and
 * the disk each yield the same Source, so the steps after obtainSource do not depend on where the
 * audio came from. Modes and region are checked before any source is loaded, and the source before
 * a token is asked for, so a bad argument ends the call early. Failures travel as text in a Result
 * until the command handler turns them into its outcome.
 */
#include "QuorvaneResampling.h"

#include "AccessToken.h"
#include "AudioPayloads.h"
#include "EngineCaching.h"
#include "MakerApi.h"
#include "ServiceMessages.h"
#include "StoreFiles.h"
#include "UnicodeText.h"
#include "platform/PathNames.h"
#include "platform/RenderFolder.h"
#include "shell/PublicSampleNames.h"
#include "tessarine_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace tessarine::services {

namespace fs = std::filesystem;
using storage::AudioBytes;
using storage::fail;

namespace {

// Handed whole to receiveWavResult; transportPrefix is also used here when targetMaker refuses the
// request, so both cases read alike.
const WavResultTexts kQuorvaneTexts{
    .clientFailure = "Could not initialise the Quorvane Resampling client",
    .transportPrefix = "Could not contact the Quorvane Resampling service",
    .statusPrefix = "Quorvane Resampling failed",
    .readFailure = "Could not read the resampled audio",
    .invalidWav = "The Quorvane Resampling service returned invalid WAV audio.",
    .saveFailure = "Could not save the resampled WAV",
    .defaultName = "tessarine_quorvane.wav",
    .filePrefix = "tessarine_qvrs_",
};

// Shared by the early refusal in readCapped and the final check in apply_quorvane_resampling, so
// empty and oversized sources give one text.
constexpr const char* kSizeMessage = "The Quorvane Resampling source must be between 1 byte and 64 MB.";

// The audio and the name sent as file_name. The name only labels the upload; the audio is never
// opened through it.
struct Source {
    AudioBytes bytes;
    std::string fileName;
};

// Texts for the status of tessarine_engine_export_cached_wav. engineSource also borrows -5 for its
// own failures to find the render folder or produce the file, where the engine gave no code.
std::string exportFailure(int code) {
    switch (code) {
    case -1: return "The Quorvane Resampling native output path was not provided.";
    case -2: return "The Quorvane Resampling native source is no longer cached.";
    case -3: return "The Quorvane Resampling native source has no audio buffer.";
    case -4: return "The Quorvane Resampling native source has an invalid sample rate.";
    case -5: return "Could not open the Quorvane Resampling temporary WAV.";
    case -6: return "Could not create the Quorvane Resampling temporary WAV writer.";
    case -7: return "Could not write the Quorvane Resampling temporary WAV.";
    default: return "Unknown Quorvane Resampling native export error: " + std::to_string(code);
    }
}

// Keeps only the last path component, so a name of "kits/snare.wav" gives "snare.wav". A missing,
// non-text, empty or non-UTF-8 name gives the fallback instead of an error, because the result has
// to fit into JSON text.
std::string nameFromSourceSample(const platform::Json& sample, const char* fallback) {
    if (sample.is_object()) {
        const auto name = sample.find("name");
        if (name != sample.end() && name->is_string()) {
            auto last = platform::lastPathComponent(name->get_ref<const std::string&>());
            if (last && !last->empty() && storage::is_valid_utf8(*last)) return *last;
        }
    }
    return fallback;
}

// Reads a source file whose size decides first: a file above the limit is
// refused by its size and never read.
Result<AudioBytes> readCapped(const fs::path& path, std::string_view readFailure) {
    // An unknown size does not refuse here: the read below carries the same limit and reports its
    // own error.
    const auto size = storage::regular_file_size(path);
    if (size && *size > kQuorvaneSourceLimit) return fail(kSizeMessage);
    auto bytes = storage::read_whole_file(path, kQuorvaneSourceLimit);
    if (!bytes) return fail(std::string(readFailure) + ": " + bytes.error());
    return bytes;
}

// The engine can only export to a path, so the sample is written to a temporary WAV in the render
// folder, read back and deleted. Ids below 1 are refused before any of this starts.
Result<Source> engineSource(std::int32_t sampleId, const platform::Json& sourceSample) {
    if (sampleId < 1) return fail("The Quorvane Resampling native source is invalid.");
    Source source{{}, nameFromSourceSample(sourceSample, "tessarine-native-source.wav")};
    auto millis = plexwell::plexwell_now_millis();
    if (millis.index() == 1) return fail(std::get<1>(millis));
    // The time is a parameter because produceNewRenderFile receives this as a function. Id 7 at
    // 1700000000000 gives "tessarine_qvrs_source_7_1700000000000.wav".
    const auto nameFor = [sampleId](std::uint64_t ms) {
        return "tessarine_qvrs_source_" + std::to_string(sampleId) + "_" + std::to_string(ms) + ".wav";
    };
    fs::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return fail(exportFailure(-5));
    }
    // This path is only tested, never opened; the file really written is file.path. A null byte
    // would end the C string passed to the engine too early.
    const std::string nominal = (folder / nameFor(std::get<0>(millis))).native();
    if (!storage::is_valid_utf8(nominal)) return fail("The Quorvane Resampling temporary path is invalid.");
    if (nominal.find('\0') != std::string::npos)
        return fail("The Quorvane Resampling temporary path contains a null byte.");
    // Declared outside the callback so that the engine's code outlives it. It stays 0 when the
    // export succeeds or the callback never runs.
    int status = 0;
    const platform::NewRenderFile file =
        platform::produceNewRenderFile(std::get<0>(millis), nameFor, [&](const fs::path& partial) {
            status = tessarine_engine_export_cached_wav(sampleId, partial.c_str());
            return status == 0;
        });
    // The engine's status comes first because it names the precise cause; a failure with status 0
    // arose around the export and gets the general -5 text.
    if (status != 0) return fail(exportFailure(status));
    if (!file.ok()) return fail(exportFailure(-5));
    auto bytes = readCapped(file.path, "Could not read the Quorvane Resampling native source");
    // Removed before the read result is tested, so a failed read leaves no temporary WAV either.
    // The error code overload keeps a failed removal from failing the call.
    std::error_code ignored;
    fs::remove(file.path, ignored);
    if (!bytes) return fail(bytes.error());
    source.bytes = std::move(*bytes);
    return source;
}

// A null byte is refused first, since stat would see only the part of the path before it.
Result<Source> fileSource(const std::string& inputPath) {
    if (inputPath.find('\0') != std::string::npos)
        return fail("Could not open the source audio: " + storage::os_error_text(EINVAL));
    struct stat info {};
    if (::stat(inputPath.c_str(), &info) != 0) return fail("Could not open the source audio: " + storage::os_error_text(errno));
    // stat follows symbolic links, so a link to a regular file passes, while a folder or FIFO is
    // refused before it is read.
    if (!S_ISREG(info.st_mode)) return fail("The Quorvane Resampling source is not a file.");
    auto name = platform::lastPathComponent(inputPath);
    // Unlike the engine and cache sources, a file has no fallback name: a path without a usable
    // last component is an error.
    if (!name || !storage::is_valid_utf8(*name)) return fail("The source audio filename is invalid.");
    auto bytes = readCapped(inputPath, "Could not read the source audio");
    if (!bytes) return fail(bytes.error());
    return Source{std::move(*bytes), std::move(*name)};
}

// A sourceCacheId wins even when inputPath is filled. Cache bytes are not measured here; the
// caller's size check covers all three kinds of source.
Result<Source> obtainSource(const storage::LibraryAudioCache& cache, const QuorvaneArguments& args) {
    if (args.sourceCacheId) return engineSource(*args.sourceCacheId, args.sourceSample);
    if (storage::names_library_cache(args.inputPath)) {
        auto bytes = cache.load_uri(args.inputPath);
        if (!bytes) return fail(bytes.error());
        return Source{std::move(*bytes), nameFromSourceSample(args.sourceSample, "tessarine-cache-source.wav")};
    }
    return fileSource(args.inputPath);
}

std::string jsonText(const std::string& text) { return platform::Json(text).dump(); }
// An absent ratio is written as null, so start_ratio and end_ratio are present in every upload.
std::string jsonRatio(const std::optional<double>& ratio) { return ratio ? platform::Json(*ratio).dump() : "null"; }

// DesktopQuorvaneUpload, written straight into one reserved text so the
// Base64 audio is never copied.
void writeUpload(std::string& body, const QuorvaneArguments& args, const Source& source) {
    // Everything around the audio is built first, because the reservation needs both lengths.
    const std::string head = "{\"file_name\":" + jsonText(source.fileName) + ",\"audio_base64\":\"";
    // remodel_amount is clamped rather than refused: 14 is sent as 10 and -3 as 0.
    const std::string tail = "\",\"source_sample\":" + args.sourceSample.dump() + ",\"mode\":" + jsonText(args.mode) +
                             ",\"prompt\":" + jsonText(args.prompt) + ",\"remodel_amount\":" +
                             std::to_string(std::clamp<std::int32_t>(args.remodelAmount, 0, 10)) +
                             ",\"transmuta_mode\":" + jsonText(args.transmutaMode) +
                             ",\"start_ratio\":" + jsonRatio(args.startRatio) +
                             ",\"end_ratio\":" + jsonRatio(args.endRatio) + "}";
    // Base64 takes 4 characters for each started group of 3 bytes: 10 bytes give (10 + 2) / 3 = 4
    // groups, so 16 characters. Too small a figure would make the text grow and copy the audio
    // while appending.
    body.reserve(head.size() + (source.bytes.size() + 2) / 3 * 4 + 1 + tail.size());
    body += head;
    appendBase64(body, source.bytes);
    body += tail;
}

}  // namespace

Result<NativeQuorvaneResult> apply_quorvane_resampling(platform::TaskPools& pools,
                                                       const storage::LibraryAudioCache& cache,
                                                       const QuorvaneArguments& args) {
    // Both mode words must match exactly; case and surrounding spaces are not forgiven.
    if (args.mode != "remodel" && args.mode != "reenvisia") return fail("Unsupported Quorvane Resampling mode.");
    if (args.transmutaMode != "relative" && args.transmutaMode != "unrelative")
        return fail("Unsupported Transmuta relationship mode.");
    // Ratios come as a pair or not at all, with 0 <= start < end <= 1. So 0.25 to 0.5 passes,
    // while 0.5 to 0.5, a lone start or a NaN fails.
    if (args.startRatio || args.endRatio) {
        const bool valid = args.startRatio && args.endRatio && *args.startRatio >= 0.0 && *args.endRatio <= 1.0 &&
                           *args.endRatio > *args.startRatio;
        if (!valid) return fail("The Quorvane Resampling region is invalid.");
    }

    platform::HttpRequest request;
    {
        Result<Source> source = obtainSource(cache, args);
        if (!source) return fail(source.error());
        // Catches what readCapped lets through, an empty file, and applies the limit to library
        // cache audio as well.
        if (source->bytes.empty() || source->bytes.size() > kQuorvaneSourceLimit) return fail(kSizeMessage);
        AccessTokenResult token = obtainAccessToken(pools);
        if (token.index() == 1) return fail(std::get<1>(std::move(token)));
        request.method = "POST";
        if (auto refused = targetMaker(request, MakerHost::Api, kQuorvanePath, std::get<0>(token)))
            return fail(transportFailureMessage(kQuorvaneTexts.transportPrefix, *refused));
        std::string body;
        writeUpload(body, args, *source);
        setJsonBody(request, std::move(body));
    }  // the raw source bytes are wiped here; the upload text after the exchange
    // Kept in a variable so that the body is wiped after success and failure alike.
    auto result = receiveWavResult(request, kQuorvaneTexts);
    wipeText(request.body);
    return result;
}

// The handler only copies the call's arguments; their rules are enforced in
// apply_quorvane_resampling, which also serves callers that bypass the command.
void registerQuorvaneCommand(shell::DesktopRoom& room) {
    room.commands.add("apply_quorvane_resampling", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        QuorvaneArguments args;
        args.inputPath = call.text("inputPath");
        args.sourceCacheId = call.optionalInteger("sourceCacheId");
        args.sourceSample = call.nullable("sourceSample");
        args.mode = call.text("mode");
        args.prompt = call.text("prompt");
        args.remodelAmount = call.integer("remodelAmount");
        args.transmutaMode = call.text("transmutaMode");
        args.startRatio = call.optionalReal64("startRatio");
        args.endRatio = call.optionalReal64("endRatio");
        const auto cache = call.state<storage::LibraryAudioCache>();
        auto resampled = apply_quorvane_resampling(call.pools(), *cache, args);
        if (!resampled) return shell::CommandOutcome::failure(resampled.error());
        return shell::CommandOutcome::value(to_wire(*resampled));
    });
}

}  // namespace tessarine::services
