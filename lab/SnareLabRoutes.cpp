/*
 * Answers the HTTP routes that list the library, draw samples and prepare snare regions. A POST
 * body is first checked against its route's schema; the audio then comes either as Base64 from the
 * request or from the remote library, is decoded, and on the region routes goes through
 * prepareRegion. The answer is a JSON head with the encoded audio spliced in as its last member.
 * Exceptions thrown below a handler's try become 4xx or 5xx answers there, so the helpers report
 * refusals simply by throwing. Supplied text and encoded bytes are zeroed after use.
 */
#include "SnareLabRoutes.h"

#include "ArtistLibrary.h"
#include "AudioCodec.h"
#include "Base64Strict.h"
#include "ConsoleLog.h"
#include "JsonAnswer.h"
#include "LibrarySelection.h"
#include "RegionPreparation.h"
#include "ReforgeRoute.h"
#include "RemoteLibraryClient.h"
#include "RequestSchema.h"
#include "UnicodeText.h"
#include "helper_protocol/LibraryDrawRefusal.h"

#include <chrono>
#include <cstdio>

namespace tessarine::calix {

using nlohmann::ordered_json;

namespace {

using Clock = std::chrono::steady_clock;

// Audio as Base64 text, zeroed when it goes out of scope.
struct AudioText {
    explicit AudioText(std::string value) : text(std::move(value)) {}
    ~AudioText() { zeroBytes(text); }
    // Copying is off so that no second copy of the text arises through this type; one object
    // answers for zeroing one text.
    AudioText(const AudioText&) = delete;
    AudioText& operator=(const AudioText&) = delete;
    std::string text;
};

// These lists feed the schemas, and their order shows in the 422 message. A new entry also needs
// its branch in sourceFrom or regionFrom, which otherwise map it to Artist or Transient.
const std::vector<std::string> kSourceChoices = {"artist", "foley", "utility"};
const std::vector<std::string> kRegionChoices = {"transient", "body", "tail", "overtone"};

FieldSpec text(const std::string& name, bool required, nlohmann::json fallback = "", bool nullable = false,
               std::vector<std::string> allowed = {})
{
    return {name, FieldKind::Text, required, nullable, std::move(fallback), std::move(allowed)};
}

FieldSpec integer(const std::string& name, bool required, bool nullable)
{
    // The default is null, so an optional integer that was left out reads as no value rather than
    // as 0.
    return {name, FieldKind::Integer, required, nullable, nullptr, {}};
}

const RequestSchema& drawRequestSchema()
{
    // Built on first use and then shared between requests, which works because validate is const.
    // An absent or null audio_base64 later reads as "", and that sends the draw to the remote
    // library.
    static const RequestSchema schema({text("artist", false, ""), text("category", true),
                                       text("source", false, "artist", false, kSourceChoices),
                                       text("audio_base64", false, nullptr, true)});
    return schema;
}

const RequestSchema& loadRequestSchema()
{
    // Artist and region must be sent; a category left out becomes "fx". The sample_id may be
    // absent or null here, unlike in the two candidate schemas.
    static const RequestSchema schema({text("artist", true), text("category", false, "fx"),
                                       text("region", true, "", false, kRegionChoices),
                                       text("source", false, "artist", false, kSourceChoices),
                                       text("audio_base64", false, nullptr, true), integer("sample_id", false, true)});
    return schema;
}

const RequestSchema& driftlePrepareSchema()
{
    // The sample_id is required and may not be null, so a record that passes carries an integer
    // for it.
    static const RequestSchema schema({text("audio_base64", true), integer("sample_id", true, false),
                                       text("artist", true), text("category", true), text("filename", false, "")});
    return schema;
}

const RequestSchema& driftleLoadSchema()
{
    static const RequestSchema schema({text("asset_id", true), integer("sample_id", true, false),
                                       text("artist", true), text("category", true), text("filename", false, "")});
    return schema;
}

// Validates the body against the schema, answering 422 when it does not fit.
std::optional<RequestRecord> validated(const RequestSchema& schema, const httplib::Request& request,
                                       httplib::Response& response)
{
    // The response is touched just on failure. A handler that gets nothing back must return at
    // once, or it would go on without values and overwrite the 422 answer.
    std::vector<ValidationProblem> problems;
    std::optional<RequestRecord> record = schema.validate(request.body, problems);
    if (!record) {
        response.status = 422;
        response.set_content(validationErrorBody(problems), "application/json");
    }
    return record;
}

LibrarySource sourceFrom(const std::string& text)
{
    // The schema has already limited the text to the known choices, so the last branch stands for
    // "artist".
    return text == "foley" ? LibrarySource::Foley : text == "utility" ? LibrarySource::Utility : LibrarySource::Artist;
}

SnareRegion regionFrom(const std::string& text)
{
    return text == "body" ? SnareRegion::Body
         : text == "tail" ? SnareRegion::Tail
         : text == "overtone" ? SnareRegion::Overtone
                              : SnareRegion::Transient;
}

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

std::string threeDecimals(double value)
{
    // Fixed three decimals for the timing log: 0.0456 becomes "0.046".
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// Writes the answer with `audio_base64` last, spliced in so the large text is
// not copied through the JSON writer.
void answerWithAudio(httplib::Response& response, const ordered_json& head, std::string audioBase64)
{
    std::string body = compactJson(head);
    // Drops the closing brace so that one more member can follow; this relies on compactJson
    // ending the object with it. {"success":true} becomes {"success":true,"audio_base64":"..."}.
    body.pop_back();
    // The longer key text takes 17 characters and the ending 2, so 20 spare bytes cover both and
    // the large text is appended without a further reallocation.
    body.reserve(body.size() + audioBase64.size() + 20);
    body += head.empty() ? "\"audio_base64\":\"" : ",\"audio_base64\":\"";
    // Goes in without JSON escaping. Base64 letters need none, but any other text passed here
    // could break the answer.
    body += audioBase64;
    body += "\"}";
    response.status = 200;
    response.body = std::move(body);
    response.set_header("Content-Type", "application/json");
}

struct PreparedRegion {
    AudioBuffer audio;
    std::string name;
    std::vector<double> waveform;
};

// Resample, region, optional click-edge fade, safe peak, name and waveform.
PreparedRegion prepareRegion(AudioBuffer audio, SnareRegion region, const std::string& artist, bool clickEdgeFade,
                             double& resampleSeconds, double& prepareSeconds)
{
    Clock::time_point start = Clock::now();
    // Regions never grow after resampling, so audio whose answer could not
    // reach the desktop is refused before a very low rate is multiplied out.
    if (audio.sampleRate > 0) {
        // The frame count after resampling, rounded up. 100 frames at a quarter of the target rate
        // count as 400. The 64-bit operands keep the product from overflowing int, and the rate
        // check above keeps the divisor from being 0.
        const uint64_t frames = (uint64_t(audio.frameCount()) * kTargetSampleRate + uint64_t(audio.sampleRate) - 1)
                                / uint64_t(audio.sampleRate);
        // Mono is counted as two channels, and a sample as three bytes, so a stereo frame takes 6.
        const uint64_t channels = std::max<uint64_t>(2, audio.channelCount());
        // The limit is divided instead of the frame count being multiplied, so a huge count cannot
        // overflow past the comparison.
        if (frames > (kAnswerAudioLimit - kWavHeaderBytes) / (channels * 3))
            throw std::runtime_error("The prepared audio exceeds the 64 MiB desktop limit");
    }
    _resample_to_sr(audio, kTargetSampleRate);
    Clock::time_point resampled = Clock::now();
    PreparedRegion prepared;
    prepared.audio = prepare_snare_region(std::move(audio), region);
    // The steps that change samples come before the waveform is drawn, so the waveform shows the
    // same audio that is encoded later.
    if (clickEdgeFade)
        _apply_click_edge_fade(prepared.audio);
    _safe_peak(prepared.audio);
    prepared.name = make_snare_public_name(artist, regionName(region));
    prepared.waveform = create_waveform_data(prepared.audio);
    // Both times go back through the references; the second covers everything after resampling,
    // name and waveform included.
    resampleSeconds = seconds(start, resampled);
    prepareSeconds = seconds(resampled, Clock::now());
    return prepared;
}

void answerPreparedRegion(httplib::Response& response, const std::string& artist, const std::string& category,
                          SnareRegion region, PreparedRegion& prepared, std::optional<int64_t> sampleId,
                          std::string audioBase64)
{
    const size_t frames = prepared.audio.frameCount();
    ordered_json head;
    head["success"] = true;
    head["artist"] = artist;
    head["category"] = category;
    head["region"] = regionName(region);
    head["name"] = prepared.name;
    head["sample_rate"] = kTargetSampleRate;
    head["frames"] = frames;
    // Derived from the prepared frames at the target rate, not from the source's length: half the
    // target rate in frames gives 500 ms.
    head["duration_ms"] = roundDecimal(static_cast<double>(frames) / kTargetSampleRate * 1000.0, 2);
    head["waveform"] = prepared.waveform;
    // The key is written even without an id, as an explicit null, so the answer keeps the same
    // members.
    if (sampleId)
        head["sample_id"] = *sampleId;
    else
        head["sample_id"] = nullptr;
    answerWithAudio(response, head, std::move(audioBase64));
}

// Decoded, checked and cleaned audio of one of the Driftle routes.
AudioBuffer decodeDriftleBytes(std::vector<unsigned char>& bytes)
{
    AudioBuffer audio;
    try {
        audio = decodeAudioBytes(bytes);
    } catch (const AudioDecodeError& error) {
        // The encoded bytes are wiped on this path and again after a successful decode, so the
        // caller's vector holds no audio in either case.
        zeroBytes(bytes);
        throw std::runtime_error(std::string("DRIFTLE candidate audio decode failed: ") + error.what());
    }
    zeroBytes(bytes);
    // An empty result is refused before prepareRegion, which divides by the sample rate and
    // expects frames to work on.
    if (audio.frameCount() == 0 || audio.sampleRate <= 0)
        throw std::runtime_error("DRIFTLE candidate contains no audio");
    replaceNonFiniteSamples(audio);
    return audio;
}

void answerDriftleCandidate(httplib::Response& response, AudioBuffer audio, const RequestRecord& record,
                            Clock::time_point start)
{
    std::string artist = unicodeTrim(record.text("artist"));
    // The schema accepts a blank artist, since it checks just presence and type; after trimming, a
    // fixed name takes its place in the answer and the public name.
    if (artist.empty())
        artist = "DRIFTLE";
    const std::string category = unicodeLower(unicodeTrim(record.text("category")));
    double resampleSeconds = 0, prepareSeconds = 0;
    // Candidates are prepared as a body without the click-edge fade. The two partial times are
    // required by the call but not logged here.
    PreparedRegion prepared = prepareRegion(std::move(audio), SnareRegion::Body, artist, false, resampleSeconds,
                                            prepareSeconds);
    std::string audioBase64 = _encode_wav_base64(prepared.audio);
    // Both candidate schemas demand an integer, so the 0 in the log line is a mere fallback for
    // the optional.
    const std::optional<int64_t> sampleId = record.integer("sample_id");
    _safe_console_log("[DRIFTLE TIMING] sample_id=" + std::to_string(sampleId.value_or(0)) + " artist=" + artist
                      + " category=" + category + " total=" + threeDecimals(seconds(start, Clock::now())) + "s");
    answerPreparedRegion(response, artist, category, SnareRegion::Body, prepared, sampleId, std::move(audioBase64));
}

void handleDrawLibrarySample(const httplib::Request& request, httplib::Response& response)
{
    std::optional<RequestRecord> record = validated(drawRequestSchema(), request, response);
    if (!record)
        return;
    // Kept as text because the answer repeats the source in the client's own word.
    const std::string sourceText = record->text("source");
    const LibrarySource source = sourceFrom(sourceText);
    try {
        // Runs before either kind of audio is handled. The answer carries the artist and category
        // from this selection, while the remote call below gets the request's own texts.
        LibrarySelection selection = _normalise_library_selection(record->text("artist"), record->text("category"),
                                                                   source);
        std::string name, audioBase64;
        int sampleRate = 0;
        size_t frames = 0;
        // Taken out of the record rather than copied, so the wrapper holds the text and wipes it
        // when the try block is left, by an exception too. An absent, null or empty text leads to
        // the remote branch.
        AudioText supplied(record->takeText("audio_base64"));
        if (!supplied.text.empty()) {
            AudioBuffer audio = _decode_supplied_library_audio(supplied.text);
            name = libraryDrawName(selection.artist, selection.category);
            sampleRate = audio.sampleRate;
            frames = audio.frameCount();
            // Supplied audio is encoded anew, so the answer has the same form whichever way the
            // sample came in.
            audioBase64 = _encode_wav_base64(audio);
        } else {
            RemoteLibraryWav wav = cache_remote_library_wav(record->text("artist"), record->text("category"), source);
            name = std::move(wav.name);
            sampleRate = wav.sampleRate;
            frames = wav.frames;
            audioBase64 = std::move(wav.audioBase64);
        }
        ordered_json head;
        head["success"] = true;
        head["source"] = sourceText;
        head["artist"] = selection.artist;
        head["category"] = selection.category;
        head["name"] = name;
        head["sample_rate"] = sampleRate;
        head["frames"] = frames;
        answerWithAudio(response, head, std::move(audioBase64));
    } catch (const MissingFileError& error) {
        // The specific handlers stand before the one for std::exception, because the first match
        // wins and a derived error would otherwise end as a 500.
        answerDetail(response, 404, error.what());
    } catch (const AnswerAudioTooLarge&) {
        // The desktop names this refusal by its status, in its own words.
        answerDetail(response, common::kLibraryDrawTooLargeStatus, common::kLibraryDrawTooLarge);
    } catch (const std::exception& error) {
        answerDetail(response, 500, std::string("Desktop library draw failed: ") + error.what());
    }
}

void handleLoadRegion(const httplib::Request& request, httplib::Response& response)
{
    std::optional<RequestRecord> record = validated(loadRequestSchema(), request, response);
    if (!record)
        return;
    const Clock::time_point start = Clock::now();
    const std::string artist = unicodeTrim(record->text("artist"));
    // A text of blanks passes the schema and is caught here, after trimming.
    if (artist.empty()) {
        answerDetail(response, 400, "Artist is required");
        return;
    }
    const LibrarySource source = sourceFrom(record->text("source"));
    const SnareRegion region = regionFrom(record->text("region"));
    std::string category = unicodeTrim(record->text("category"));
    // A utility category keeps its letter case; the others are lowered before they are looked up.
    if (source != LibrarySource::Utility)
        category = unicodeLower(category);
    try {
        AudioBuffer audio;
        std::optional<int64_t> sampleId;
        AudioText supplied(record->takeText("audio_base64"));
        if (!supplied.text.empty()) {
            // The selection itself is not used, so this call can influence the request just by
            // throwing, which ends in the handlers below.
            _normalise_library_selection(artist, category, source);
            audio = _decode_supplied_library_audio(supplied.text);
            // With supplied audio the client's own id is passed on, possibly none; in the remote
            // branch the id comes from the library.
            sampleId = record->integer("sample_id");
        } else {
            RemoteRegionSource remote = load_artist_snare(artist, category, region, source);
            audio = std::move(remote.audio);
            sampleId = remote.sampleId;
        }
        // The logged decode time therefore includes the download when the audio was fetched
        // remotely.
        const Clock::time_point decoded = Clock::now();
        // Lowered again because utility categories kept their case above: "60Hz Hum" matches as
        // "60hz hum". The same category text from another source gets no fade.
        const bool clickEdgeFade = source == LibrarySource::Utility && unicodeLower(category).starts_with("60hz");
        double resampleSeconds = 0, prepareSeconds = 0;
        PreparedRegion prepared = prepareRegion(std::move(audio), region, artist, clickEdgeFade, resampleSeconds,
                                                prepareSeconds);
        const Clock::time_point beforeEncode = Clock::now();
        std::string audioBase64 = _encode_wav_base64(prepared.audio);
        const Clock::time_point encoded = Clock::now();
        _safe_console_log("[KILNWORTH TIMING] load-region artist=" + artist + " category=" + category + " region="
                          + regionName(region) + " decode=" + threeDecimals(seconds(start, decoded))
                          + "s resample=" + threeDecimals(resampleSeconds) + "s prepare="
                          + threeDecimals(prepareSeconds) + "s encode=" + threeDecimals(seconds(beforeEncode, encoded))
                          + "s total=" + threeDecimals(seconds(start, encoded)) + "s");
        answerPreparedRegion(response, artist, category, region, prepared, sampleId, std::move(audioBase64));
    } catch (const MissingFileError& error) {
        answerDetail(response, 404, error.what());
    } catch (const std::exception& error) {
        answerDetail(response, 500, std::string("Snare Lab load failed: ") + error.what());
    }
}

void handlePrepareDriftleCandidate(const httplib::Request& request, httplib::Response& response)
{
    std::optional<RequestRecord> record = validated(driftlePrepareSchema(), request, response);
    if (!record)
        return;
    const Clock::time_point start = Clock::now();
    try {
        AudioText supplied(record->takeText("audio_base64"));
        const std::string& text = supplied.text;
        if (text.empty())
            throw std::runtime_error("DRIFTLE candidate audio is required");
        // The text is measured before decoding, so an oversized one is refused without allocating
        // its bytes.
        if (text.size() > kBase64TextLimit)
            throw std::runtime_error("DRIFTLE candidate exceeds the 64 MiB desktop limit");
        std::optional<std::vector<unsigned char>> bytes = decodeBase64Strict(text);
        // Invalid Base64 gives no value and is told apart from valid text that decodes to zero
        // bytes, which is refused next.
        if (!bytes)
            throw std::runtime_error("DRIFTLE candidate audio is invalid base64");
        if (bytes->empty())
            throw std::runtime_error("DRIFTLE candidate audio is empty");
        // The decoded size has its own limit; Base64 carries 3 bytes in 4 characters, so the
        // text's length alone does not give it exactly.
        if (bytes->size() > kSuppliedAudioLimit) {
            // Wiped here because the throw skips decodeDriftleBytes, which otherwise does it.
            zeroBytes(*bytes);
            throw std::runtime_error("DRIFTLE candidate exceeds the 64 MiB desktop limit");
        }
        answerDriftleCandidate(response, decodeDriftleBytes(*bytes), *record, start);
    } catch (const std::exception& error) {
        answerDetail(response, 500, std::string("DRIFTLE candidate preparation failed: ") + error.what());
    }
}

void handleLoadDriftleCandidate(const httplib::Request& request, httplib::Response& response)
{
    std::optional<RequestRecord> record = validated(driftleLoadSchema(), request, response);
    if (!record)
        return;
    const Clock::time_point start = Clock::now();
    try {
        // Kept in a named vector because decodeDriftleBytes takes a reference and zeroes the bytes
        // in place. From there on the path is the same as for supplied audio.
        std::vector<unsigned char> bytes = _remote_download_driftle_asset(record->text("asset_id"));
        answerDriftleCandidate(response, decodeDriftleBytes(bytes), *record, start);
    } catch (const MissingFileError& error) {
        // An asset that is missing answers 404, whereas decoding and preparation errors fall to
        // the 500 below.
        answerDetail(response, 404, error.what());
    } catch (const std::exception& error) {
        answerDetail(response, 500, std::string("DRIFTLE candidate load failed: ") + error.what());
    }
}

} // namespace

AudioBuffer _decode_supplied_library_audio(const std::string& audioBase64)
{
    // Shared by the draw and the load-region routes. The text is const here, so wiping it stays
    // the caller's duty; this function wipes just the bytes it decoded.
    if (audioBase64.size() > kBase64TextLimit)
        throw std::runtime_error("Library audio exceeds the 64 MiB desktop limit");
    std::optional<std::vector<unsigned char>> bytes = decodeBase64Strict(audioBase64);
    if (!bytes)
        throw std::runtime_error("Library audio payload is not valid base64");
    if (bytes->empty())
        throw std::runtime_error("Library audio payload is empty");
    // Checked before the audio decoder runs, and wiped first because the throw leaves the
    // function.
    if (bytes->size() > kSuppliedAudioLimit) {
        zeroBytes(*bytes);
        throw std::runtime_error("Library audio exceeds the 64 MiB desktop limit");
    }
    AudioBuffer audio;
    try {
        audio = decodeAudioBytes(*bytes);
    } catch (const AudioDecodeError& error) {
        zeroBytes(*bytes);
        throw std::runtime_error(std::string("Library audio decode failed: ") + error.what());
    }
    zeroBytes(*bytes);
    // From here on callers can count on a positive rate and at least one frame.
    if (audio.sampleRate <= 0 || audio.frameCount() == 0)
        throw std::runtime_error("Library sample contains no audio");
    replaceNonFiniteSamples(audio);
    keepTwoChannels(audio);
    return audio;
}

void installSnareLabRoutes(HelperRouter& router, const HelperFolders& folders)
{
    router.get("/snare-lab/health", [](const httplib::Request&, httplib::Response& response) {
        ordered_json body;
        body["status"] = "ok";
        body["body_cut_ms"] = kBodyCutMs;
        body["body_fade_ms"] = kBodyFadeMs;
        body["tail_cut_ms"] = kTailCutMs;
        body["tail_fade_ms"] = kTailFadeMs;
        answerJson(response, 200, body);
    });
    router.get("/snare-lab/categories", [](const httplib::Request&, httplib::Response& response) {
        ordered_json body;
        body["categories"] = std::vector<std::string>(kArtistCategories.begin(), kArtistCategories.end());
        body["foley_categories"] = std::vector<std::string>(kFoleyCategories.begin(), kFoleyCategories.end());
        answerJson(response, 200, body);
    });
    // Copied so that the handler owns its path: it runs long after this function has returned,
    // when the folders reference may no longer be valid.
    const std::filesystem::path artistsFolder = folders.artists;
    router.get("/snare-lab/library", [artistsFolder](const httplib::Request&, httplib::Response& response) {
        // Starts as an array so that an empty library answers [] and not null.
        ordered_json artists = ordered_json::array();
        // The folder is listed anew for each request, so artists added while the helper runs
        // appear without a restart.
        for (const ArtistEntry& entry : listLocalArtists(artistsFolder)) {
            ordered_json item;
            item["name"] = entry.name;
            item["categories"] = entry.categories;
            artists.push_back(item);
        }
        ordered_json body;
        body["artists"] = artists;
        answerJson(response, 200, body);
    });
    router.post("/snare-lab/draw-library-sample", handleDrawLibrarySample);
    router.post("/snare-lab/load-region", handleLoadRegion);
    router.post("/snare-lab/prepare-driftle-candidate", handlePrepareDriftleCandidate);
    router.post("/snare-lab/load-driftle-candidate", handleLoadDriftleCandidate);
    installReforgeRoute(router, folders);
}

} // namespace tessarine::calix
