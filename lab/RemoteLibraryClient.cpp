/*
 * Fetches samples from the library service and hands them on as raw bytes, decoded audio or a
 * Base64 WAV. Each fetch is one blocking HTTP request whose body is collected under a size cap,
 * while a second thread ends the request if it arrives too slowly. Callbacks stop a transfer by
 * returning false, and the reason they leave behind is checked before the HTTP library's own
 * error. Failures travel as exceptions, and the drawing functions add a prefix telling download
 * from decoding.
 */
#include "RemoteLibraryClient.h"

#include "AudioCodec.h"
#include "Base64Strict.h"
#include "ConsoleLog.h"
#include "HelperEnvironment.h"
#include "UnicodeText.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <httplib.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessarine::calix {

bool RemoteAudioReader::acceptContentLength(const std::string* declared)
{
    // A missing length is accepted, and so is one that does not parse; acceptPiece still enforces
    // the cap as the bytes come in.
    if (!declared)
        return true;
    std::optional<int64_t> length = parseDecimalInteger(*declared);
    // Tested before reserving, so a declared length above the limit cannot trigger a large
    // allocation.
    if (length && *length > static_cast<int64_t>(kRemoteAudioLimit)) {
        failure_ = kRemoteAudioTooLarge;
        return false;
    }
    if (length && *length > 0)
        bytes_.reserve(static_cast<size_t>(*length));
    return true;
}

bool RemoteAudioReader::acceptPiece(const char* data, size_t size)
{
    // Checked before the piece is stored, so the buffer does not pass the limit even for a moment.
    // The stored reason outlives the false result and becomes the error text in fetchCapped.
    if (bytes_.size() + size > kRemoteAudioLimit) {
        failure_ = kRemoteAudioTooLarge;
        return false;
    }
    bytes_.insert(bytes_.end(), reinterpret_cast<const unsigned char*>(data),
                  reinterpret_cast<const unsigned char*>(data) + size);
    return true;
}

// Writes string members in the order given, without merging repeated names. Everything beyond
// printable ASCII is escaped, so the body reads the same whatever encoding the receiver assumes.
std::string asciiJsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    auto quote = [](const std::string& text) {
        std::string out = "\"";
        char escape[16];
        auto appendUnit = [&](unsigned unit) {
            std::snprintf(escape, sizeof escape, "\\u%04x", unit);
            out += escape;
        };
        forEachCodePoint(text, [&](char32_t point) {
            const unsigned c = static_cast<unsigned>(point);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // Covers the control characters without a short form, and the rest up to U+FFFF
                // including 0x7F, in a single four-digit escape.
                if (c < 0x20 || (c >= 0x7f && c < 0x10000)) {
                    appendUnit(c);
                } else if (c >= 0x10000) {
                    // JSON escapes hold 16 bits, so higher code points need a surrogate pair.
                    // U+1F600 leaves 0xF600 after the subtraction, which gives d83d and de00.
                    appendUnit(0xD800 + ((c - 0x10000) >> 10));
                    appendUnit(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
        });
        return out + "\"";
    };
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += quote(members[i].first) + ": " + quote(members[i].second);
    }
    return out + "}";
}

std::string percentEncodeAll(std::string_view text)
{
    std::string out;
    char escape[4];
    // The unsigned type matters twice: isalnum is undefined for negative values, and %02X must
    // print two digits for bytes above 0x7F.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            // Encodes byte by byte, so a slash becomes %2F and cannot start a new path segment.
            // The buffer holds exactly the percent sign, two digits and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::optional<int64_t> parseDecimalInteger(std::string_view raw)
{
    std::string text = trimAscii(raw);
    size_t digitsStart = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Empty text and a lone sign both end where the digits should start. Checking the digits here
    // is needed because strtoll would accept 12abc as 12.
    if (digitsStart == text.size() || text.find_first_not_of("0123456789", digitsStart) != std::string::npos)
        return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    // On overflow strtoll returns the nearest limit; 9223372036854775808 is therefore reported as
    // no number instead of one too small.
    if (errno == ERANGE)
        return std::nullopt;
    return static_cast<int64_t>(value);
}

namespace {

using Clock = std::chrono::steady_clock;

// Atomic because requests on several threads may read it while it is being changed.
std::atomic<double>& remoteTimeoutScale()
{
    static std::atomic<double> scale{1.0};
    return scale;
}

// Ends a request whose head or body drips: the client's own time-out counts
// from the last byte, so a byte now and then would hold it for ever.
class DripWatch {
public:
    // The watching thread starts inside this constructor and uses the client by reference, so the
    // client must be created earlier and outlive this object.
    DripWatch(httplib::Client& client, std::chrono::milliseconds limit)
        : client_(client), limit_(limit), started_(Clock::now()), thread_([this] { watch(); })
    {
    }
    ~DripWatch()
    {
        {
            // The lock is released before joining, because the thread needs the mutex to wake up
            // and see the flag. Holding it through join would block both for good.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Switches from the limit on the head to the one on the body. Setting the mark to the same
    // moment gives the body a full period of its own.
    void headArrived()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        headAt_ = Clock::now();
        markAt_ = *headAt_;
    }
    void bodyHolds(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // `bytes` is the running total, not the size of a piece. The period restarts only once
        // enough has gathered since the last mark: with a minimum of 1000, totals of 400 and 900
        // leave it alone and 1000 moves it.
        if (bytes - markBytes_ >= kRemoteMinBytesPerWait) {
            markAt_ = Clock::now();
            markBytes_ = bytes;
        }
    }
    // What ended the request, when this did.
    std::string expired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return expired_;
    }

private:
    // Runs on the watching thread until the request ends or a limit passes, and records at most
    // one reason.
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_) {
            // Waiting releases the mutex, so the callbacks can report progress meanwhile. Limits
            // are noticed with a delay of about 50 ms, and an early wake-up does no harm because
            // the times are compared again.
            changed_.wait_for(lock, std::chrono::milliseconds(50));
            if (finished_)
                return;
            const auto now = Clock::now();
            const std::string limit = std::to_string(limit_.count()) + " ms";
            if (!headAt_ && now - started_ > limit_)
                expired_ = "the answer head was not complete within " + limit;
            else if (headAt_ && now - markAt_ > limit_)
                expired_ = "the answer body brought fewer than " + std::to_string(kRemoteMinBytesPerWait) + " bytes in "
                    + limit;
            if (!expired_.empty()) {
                // The reason is stored before the client is stopped, so the requesting thread
                // finds it once its call returns with an error.
                client_.stop();
                return;
            }
        }
    }

    httplib::Client& client_;
    const std::chrono::milliseconds limit_;
    const Clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::optional<Clock::time_point> headAt_;
    Clock::time_point markAt_;
    size_t markBytes_ = 0;
    std::string expired_;
    std::thread thread_;  // last: starts once every member above is set
};

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string threeDecimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

ServiceBase libraryBase()
{
    std::string reason;
    std::optional<ServiceBase> base = parseServiceBase(
        common::serviceBaseText(common::kMakerApiBaseVariable, common::kDefaultMakerApiBase), reason);
    if (!base)
        throw std::runtime_error("The library API address is refused: " + reason);
    // Appended behind any prefix in the configured address, so callers pass paths relative to the
    // library.
    base->pathPrefix += kLibraryPath;
    return *base;
}

// `sampleId` stays empty when the header is missing or is not a whole number. The two times split
// the request at the moment its head arrived.
struct RemoteAnswer {
    std::vector<unsigned char> bytes;
    std::optional<int64_t> sampleId;
    double headSeconds = 0;
    double bodySeconds = 0;
};

// One request with the capped reader; never follows redirects, never decompresses.
RemoteAnswer fetchCapped(const std::string& method, const std::string& path, const std::string& body,
                         const char* what)
{
    ServiceBase base = libraryBase();
    httplib::Client client(base.schemeHostPort);
    if (!client.is_valid())
        throw std::runtime_error(std::string(what) + " client could not be created for " + base.schemeHostPort);
    // The scale is read once per request, and multiplying before converting keeps fractions. A
    // result of 2500 ms is then split into 2 seconds and 500000 microseconds.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(kRemoteTimeoutSeconds) * remoteTimeoutScale().load());
    const auto timeoutSeconds = static_cast<time_t>(timeout.count() / 1000);
    const auto timeoutMicros = static_cast<time_t>(timeout.count() % 1000 * 1000);
    client.set_connection_timeout(timeoutSeconds, timeoutMicros);
    client.set_read_timeout(timeoutSeconds, timeoutMicros);
    client.set_write_timeout(timeoutSeconds, timeoutMicros);
    client.set_follow_location(false);
    // Without decompression the cap and the watcher count the body as it was sent, not an expanded
    // form.
    client.set_decompress(false);
    client.set_keep_alive(false);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    client.enable_server_certificate_verification(true);
#endif

    RemoteAudioReader reader;
    RemoteAnswer answer;
    int status = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point headAt = start;

    httplib::Request request;
    request.method = method;
    request.path = base.pathPrefix + path;
    if (method == "POST") {
        request.set_header("Content-Type", "application/json");
        request.body = body;
    }
    // Declared after the client so that it is destroyed first, which joins its thread while the
    // client still exists. Its clock starts here, so connecting counts towards the limit for the
    // head.
    DripWatch watch(client, timeout);
    request.response_handler = [&](const httplib::Response& response) {
        watch.headArrived();
        headAt = Clock::now();
        status = response.status;
        // Refuses the body of an unsuccessful answer without reading it. As redirects are not
        // followed, a 3xx status ends here too.
        if (status < 200 || status > 299)
            return false;
        if (response.has_header("X-Tessarine-Sample-ID"))
            answer.sampleId = parseDecimalInteger(response.get_header_value("X-Tessarine-Sample-ID"));
        std::string declared;
        bool hasLength = response.has_header("Content-Length");
        if (hasLength)
            declared = response.get_header_value("Content-Length");
        // The null pointer keeps a missing header apart from an empty one.
        return reader.acceptContentLength(hasLength ? &declared : nullptr);
    };
    request.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
        if (!reader.acceptPiece(data, size))
            return false;
        // Reports the total after the piece is stored, which is the form bodyHolds compares with
        // its last mark.
        watch.bodyHolds(reader.bytes().size());
        return true;
    };

    httplib::Result result = client.send(request);
    // The order of these checks matters. A callback that returns false makes the request itself
    // fail as cancelled, so the reader's reason and the HTTP status must be tested first or their
    // messages would be lost.
    if (!reader.failure().empty()) {
        zeroBytes(reader.bytes());
        throw std::runtime_error(reader.failure());
    }
    if (status != 0 && (status < 200 || status > 299))
        throw std::runtime_error(std::string(what) + " answered HTTP " + std::to_string(status));
    if (!result || result.error() != httplib::Error::Success) {
        zeroBytes(reader.bytes());
        // If the watcher stopped the client, its reason replaces the library's error, which would
        // only tell that the connection broke.
        const std::string expired = watch.expired();
        throw std::runtime_error(std::string(what) + " request failed: "
                                 + (expired.empty() ? httplib::to_string(result.error()) : expired));
    }
    answer.headSeconds = std::chrono::duration<double>(headAt - start).count();
    answer.bodySeconds = secondsSince(headAt);
    answer.bytes = std::move(reader.bytes());
    return answer;
}

} // namespace

void scaleRemoteTimeoutsForTesting(double scale)
{
    // Affects requests started afterwards; one already running has worked out its time-outs.
    remoteTimeoutScale() = scale;
}

RemoteDraw _remote_draw_and_download(const std::string& artist, const std::string& category)
{
    const Clock::time_point start = Clock::now();
    std::string body = asciiJsonObject({{"artist", artist}, {"category", category}});
    RemoteAnswer answer = fetchCapped("POST", "/draw-audio-nginx", body, "Remote library draw-audio");
    // A successful status with no body still counts as a failure here, so callers receive at least
    // one byte.
    if (answer.bytes.empty())
        throw std::runtime_error("Remote library draw-audio download was empty");
    _safe_console_log("[KILNWORTH TIMING] remote head=" + threeDecimals(answer.headSeconds) + "s body="
                      + threeDecimals(answer.bodySeconds) + "s total=" + threeDecimals(secondsSince(start))
                      + "s bytes=" + std::to_string(answer.bytes.size()));
    return {std::move(answer.bytes), answer.sampleId};
}

std::vector<unsigned char> _remote_download_driftle_asset(const std::string& assetId)
{
    // Trimming comes before the test, so an id made of blanks is refused without any network
    // traffic.
    std::string id = trimAscii(assetId);
    if (id.empty())
        throw std::runtime_error("DRIFTLE asset_id is required");
    RemoteAnswer answer = fetchCapped("GET", "/asset/" + percentEncodeAll(id), {}, "DRIFTLE candidate download");
    if (answer.bytes.empty())
        throw std::runtime_error("DRIFTLE candidate download was empty");
    return std::move(answer.bytes);
}

// Draws and decodes with the messages of the own-draw paths.
static std::pair<AudioBuffer, std::optional<int64_t>> drawAndDecode(const LibrarySelection& selection)
{
    // Declared outside the first try block because decoding needs it too. Two separate blocks give
    // each stage its own message prefix.
    RemoteDraw draw;
    try {
        draw = _remote_draw_and_download(selection.artist, selection.category);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Remote library download failed: ") + error.what());
    }
    AudioBuffer audio;
    try {
        audio = decodeAudioBytes(draw.bytes);
    } catch (const std::exception& error) {
        zeroBytes(draw.bytes);
        throw std::runtime_error(std::string("Remote library audio decode failed: ") + error.what());
    }
    // Both outcomes of decoding pass through zeroBytes, since the compressed bytes are not needed
    // once the audio exists or has failed.
    zeroBytes(draw.bytes);
    // Decoding can succeed and still give no frames or no usable rate, so this is tested before
    // anything divides by the rate or reads samples.
    if (audio.frameCount() == 0 || audio.sampleRate <= 0)
        throw std::runtime_error("Remote library sample contains no audio");
    replaceNonFiniteSamples(audio);
    return {std::move(audio), draw.sampleId};
}

RemoteLibraryWav cache_remote_library_wav(const std::string& artist, const std::string& category,
                                          LibrarySource source)
{
    // The draw and the name below both use the normalised selection, so the name matches what was
    // requested from the service.
    LibrarySelection selection = _normalise_library_selection(artist, category, source);
    auto [audio, sampleId] = drawAndDecode(selection);
    // Done before the frames are counted and the WAV encoded, so the reported figures describe the
    // audio that is sent.
    keepTwoChannels(audio);
    RemoteLibraryWav wav;
    wav.name = libraryDrawName(selection.artist, selection.category);
    wav.sampleRate = audio.sampleRate;
    wav.frames = audio.frameCount();
    wav.audioBase64 = _encode_wav_base64(audio);
    return wav;
}

// The region parameter is unnamed because it does not influence the draw. Unlike the WAV path,
// this one returns the channels as decoded and leaves region cuts to the caller.
RemoteRegionSource load_artist_snare(const std::string& artist, const std::string& category, SnareRegion,
                                     LibrarySource source)
{
    LibrarySelection selection = _normalise_library_selection(artist, category, source);
    auto [audio, sampleId] = drawAndDecode(selection);
    // The explicit move is needed: a name from a structured binding is not moved automatically,
    // and the samples would be copied.
    return {std::move(audio), sampleId};
}

} // namespace tessarine::calix
