/*
 * Runs one blocking HTTP request at a time on a curl easy handle driven by a multi handle.
 * perform() checks the address, sets every option afresh and then loops; inside that loop curl
 * calls onHeader and onBody, which fill a Transfer on perform()'s stack. The loop reads the
 * Transfer to judge the wait limits, and the code after it reads the same fields to pick the
 * failure. The abort flag, the registry of multi handles and the test hooks are shared by the
 * whole process. abortAll() sets the flag and then wakes the registered handles, so a loop asleep
 * in its poll ends early.
 */
#include "HttpClient.h"

#include "service_address/ServiceAddress.h"

#include <curl/curl.h>
#include <sodium.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace tessarine::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClosingMessage = "the request was ended because TESSARINE is closing";
// The longest sleep of one poll. Wait limits are checked between polls, so one may be overrun by
// about this much; an abort need not wait for it, as the wakeup ends the poll.
constexpr long kPollMilliseconds = 50;

// Concurrent first callers wait in call_once until the one initialisation is over, so no handle is
// made before it.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::atomic<bool>& abortFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

// Every multi handle with an abortable request in flight.
struct AbortRegistry {
    // Held while abortAll() wakes the handles, so a handle cannot leave the set, and then be
    // destroyed, in the middle of a wakeup.
    std::mutex mutex;
    std::set<CURLM*> active;
};

// Never deleted, so a request still running while static objects are destroyed finds a live mutex
// and set.
AbortRegistry& abortRegistry() {
    static auto* registry = new AbortRegistry();
    return *registry;
}

struct TestHookSlot {
    std::mutex mutex;
    HttpClient::TestHooks hooks;
};

TestHookSlot& testHookSlot() {
    static auto* slot = new TestHookSlot();
    return *slot;
}

// Returns a copy, so the hooks run without the lock and may themselves call setTestHooks().
HttpClient::TestHooks currentTestHooks() {
    std::lock_guard<std::mutex> lock(testHookSlot().mutex);
    return testHookSlot().hooks;
}

// An unset limit stays unset. The product is cut to whole milliseconds but kept at 1 or more: 30
// ms at 0.01 gives 0.3, cut to 0, raised to 1. A 0 would mean "no limit" or "the default" to curl.
std::optional<std::chrono::milliseconds> scaled(std::optional<std::chrono::milliseconds> limit, double scale) {
    if (!limit || scale == 1.0) return limit;
    return std::chrono::milliseconds(std::max<long long>(1, static_cast<long long>(limit->count() * scale)));
}

// sodium_memzero is not optimised away as a plain memset before a free may be. The string keeps
// its length.
void wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

// The end also loses CR and LF, because curl hands over header lines with their line ending.
std::string_view trimSpaceTab(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Anything but 1 to 19 plain digits counts as undeclared, which leaves the cap to onBody. Nineteen
// nines still fit in 64 bits, so the sum cannot overflow there. "1024" builds up as 1, 10, 102,
// 1024.
std::optional<std::size_t> declaredLength(const HttpResponse& head) {
    auto value = head.header("content-length");
    if (!value || value->empty() || value->size() > 19) return std::nullopt;
    std::size_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    return length;
}

// The state of one request, handed to both curl callbacks as their user pointer, so it must
// outlive the transfer.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    long status = 0;
    bool headDone = false;
    bool overCap = false;
    bool dropped = false;
    std::size_t cap = 0;
    std::size_t minBodyBytesPerWait = 0;
    // The body's progress: the last time it had brought minBodyBytesPerWait
    // more bytes (the head's arrival at first), and how many it held then.
    Clock::time_point bodyMark;
    std::size_t bodyMarkBytes = 0;
    // False until onHeader has stored the final status, since response.status is 0 before that.
    bool toAudio() const { return request->audioBody && response.success(); }
    std::size_t held() const { return toAudio() ? response.audio.size() : response.body.size(); }
};

// curl calls this once per header line, status line and closing blank line included. Returning
// `bytes` goes on; returning 0 makes curl end the transfer with a write error.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->headDone) return bytes;  // trailers
    std::string_view line(data, bytes);
    // A status line opens a new head, so whatever an interim head left is thrown away. In
    // "HTTP/1.1 200 OK" the space is at index 8 and the digits after it build 2, 20, 200.
    if (line.rfind("HTTP/", 0) == 0) {
        t->response.headers.clear();
        t->status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
                t->status = t->status * 10 + (line[i] - '0');
            }
        }
        return bytes;
    }
    if (line == "\r\n" || line == "\n") {
        if (t->status < 200) return bytes;  // an interim head; the final one follows
        t->headDone = true;
        t->bodyMark = Clock::now();
        // The status must be stored before the next lines: success(), the cap and acceptHead all
        // depend on it.
        t->response.status = t->status;
        t->cap = t->response.success() ? t->request->maxBodyBytes : t->request->maxErrorBodyBytes;
        // The head decision comes first: an answer it drops is never judged by its size.
        if (t->request->acceptHead && !t->request->acceptHead(t->response)) {
            t->dropped = true;
            return 0;
        }
        const auto length = declaredLength(t->response);
        // An error body over its cap is still read up to it, for its first part.
        if (length && *length > t->cap && t->response.success()) {
            t->overCap = true;
            return 0;
        }
        // The reservation is bounded by the cap, because a larger declared length of a 2xx answer
        // was refused just above.
        if (length && t->toAudio()) t->response.audio.reserve(*length);
        return bytes;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        // A folded continuation of the previous header.
        if (!t->response.headers.empty()) {
            // The continuation is joined with one space: "a" followed by a line holding a tab and
            // "b" becomes "a b".
            t->response.headers.back().second += ' ';
            t->response.headers.back().second += trimSpaceTab(line);
        }
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    // Splits at the first colon, so "Date: 10:20" gives "Date" and "10:20". Repeated names are
    // kept as separate entries.
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpaceTab(line.substr(colon + 1))));
    return bytes;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::size_t held = t->held();
    // A body of exactly the cap passes. With a cap of 100, 90 held and 20 arriving, an error body
    // takes 10 more and is marked cut, while a 2xx body takes none. `held` never exceeds the cap,
    // so the subtraction cannot wrap.
    if (held + bytes > t->cap) {
        t->overCap = true;
        if (!t->response.success()) {
            t->response.body.append(data, t->cap - held);
            t->response.bodyCut = true;
        }
        return 0;
    }
    if (t->toAudio()) {
        t->response.audio.append(data, bytes);
    } else {
        t->response.body.append(data, bytes);
    }
    // The mark moves only after enough new bytes, not on every chunk. With 65536 required and
    // chunks of 1000, it first moves at the 66th; a slow drip leaves the old time standing.
    if (t->held() - t->bodyMarkBytes >= t->minBodyBytesPerWait) {
        t->bodyMark = Clock::now();
        t->bodyMarkBytes = t->held();
    }
    return bytes;
}

struct PartCursor {
    std::string_view content;
    std::size_t offset = 0;
};

// Returns 0 once the content is used up, which tells curl that the part has ended.
size_t readPart(char* buffer, size_t size, size_t count, void* user) {
    auto* cursor = static_cast<PartCursor*>(user);
    const std::size_t room = size * count;
    const std::size_t left = cursor->content.size() - cursor->offset;
    const std::size_t n = std::min(room, left);
    std::memcpy(buffer, cursor->content.data() + cursor->offset, n);
    cursor->offset += n;
    return n;
}

// Lets curl rewind a part when it has to send the body again. An offset equal to the size is
// allowed; the next read then returns 0.
int seekPart(void* user, curl_off_t offset, int origin) {
    auto* cursor = static_cast<PartCursor*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > cursor->content.size())
        return CURL_SEEKFUNC_CANTSEEK;
    cursor->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Only https, or plain http to a loopback host; the allowed protocol for curl
// and whether the host is a loopback one.
std::optional<std::string> allowedProtocol(const std::string& url, bool& loopback, std::string& error) {
    // `loopback` is written only when a protocol is returned. An address without a scheme fails to
    // parse, since no flag lets curl guess one.
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        error = "the address could not be parsed";
        return std::nullopt;
    }
    std::optional<std::string> protocol;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        error = "the address could not be parsed";
    } else if (std::string_view(scheme) == "https") {
        protocol = "https";
        loopback = common::isLoopbackHost(host);
    } else if (std::string_view(scheme) == "http" && common::isLoopbackHost(host)) {
        protocol = "http";
        loopback = true;
    } else {
        error = "only https addresses are allowed (plain http only to loopback hosts)";
    }
    // Reached from every branch after the parse; curl_free accepts the null pointers that a failed
    // step leaves.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return protocol;
}

// Keeps the handle registered for exactly one scope. With `active` false multi_ is null and both
// ends do nothing, so abortAll() does not wake that request.
class AbortRegistration {
public:
    AbortRegistration(CURLM* multi, bool active) : multi_(active ? multi : nullptr) {
        if (multi_ == nullptr) return;
        std::lock_guard<std::mutex> lock(abortRegistry().mutex);
        abortRegistry().active.insert(multi_);
    }
    ~AbortRegistration() {
        if (multi_ == nullptr) return;
        std::lock_guard<std::mutex> lock(abortRegistry().mutex);
        abortRegistry().active.erase(multi_);
    }
    AbortRegistration(const AbortRegistration&) = delete;
    AbortRegistration& operator=(const AbortRegistration&) = delete;

private:
    CURLM* multi_;
};

}  // namespace

// The value is copied and the source wiped, because moving a short string can leave its characters
// behind in the source's own buffer.
SensitiveHeader::SensitiveHeader(SensitiveHeader&& other) noexcept
    : name_(std::move(other.name_)), value_(other.value_) {
    wipe(other.value_);
    other.value_.clear();
}

// The old value is wiped before it is overwritten, as assignment may free the buffer or cover only
// part of it. Without the self check, the wipe would destroy the value being assigned.
SensitiveHeader& SensitiveHeader::operator=(const SensitiveHeader& other) {
    if (this != &other) {
        wipe(value_);
        name_ = other.name_;
        value_ = other.value_;
    }
    return *this;
}

SensitiveHeader& SensitiveHeader::operator=(SensitiveHeader&& other) noexcept {
    if (this != &other) {
        wipe(value_);
        name_ = std::move(other.name_);
        value_ = other.value_;
        wipe(other.value_);
        other.value_.clear();
    }
    return *this;
}

SensitiveHeader::~SensitiveHeader() { wipe(value_); }

// The view points into `headers`, so it is valid only while this response keeps them unchanged. A
// header with an empty value gives an empty view, not nullopt.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

std::unique_ptr<HttpClient> HttpClient::create() {
    globalInit();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return nullptr;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        // No HttpClient owns the easy handle yet, so it has to be freed here.
        curl_easy_cleanup(easy);
        return nullptr;
    }
    return std::unique_ptr<HttpClient>(new HttpClient(easy, multi));
}

HttpClient::HttpClient(void* easy, void* multi) : easy_(easy), multi_(multi) {}

HttpClient::~HttpClient() {
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
    curl_easy_cleanup(static_cast<CURL*>(easy_));
}

// The flag goes up before the wakeups; in the other order a woken loop could still read false and
// go back to sleep. Returns without waiting for the requests to end.
void HttpClient::abortAll() {
    abortFlag() = true;
    std::lock_guard<std::mutex> lock(abortRegistry().mutex);
    for (CURLM* multi : abortRegistry().active) curl_multi_wakeup(multi);
}

bool HttpClient::aborting() { return abortFlag().load(); }

void HttpClient::resetAbortForTesting() { abortFlag() = false; }

void HttpClient::setTestHooks(TestHooks hooks) {
    std::lock_guard<std::mutex> lock(testHookSlot().mutex);
    testHookSlot().hooks = std::move(hooks);
}

// One call at a time per client: both handles carry the running request, and libcurl forbids using
// a handle from two threads at once.
HttpResult HttpClient::perform(const HttpRequest& request) {
    HttpResult result;
    if (request.abortAtExit && aborting()) {
        result.failure = HttpFailure::Aborted;
        result.error = kClosingMessage;
        return result;
    }
    std::string refusal;
    bool loopback = false;
    const auto protocol = allowedProtocol(request.url, loopback, refusal);
    // A refused address returns before the hooks are read, so onRequest does not see it.
    if (!protocol) {
        result.failure = HttpFailure::Transport;
        result.error = refusal;
        return result;
    }

    const TestHooks hooks = currentTestHooks();
    if (hooks.onRequest) hooks.onRequest(request);
    const double scale = hooks.limitScale ? hooks.limitScale(request) : 1.0;
    const auto connectTimeout = scaled(request.connectTimeout, scale);
    const auto totalTimeout = scaled(request.totalTimeout, scale);
    const auto waitLimit = scaled(request.waitLimit, scale);

    CURL* curl = static_cast<CURL*>(easy_);
    CURLM* multi = static_cast<CURLM*>(multi_);
    // Clears the options of the previous call, among them pointers to its Transfer and error
    // buffer, but keeps open connections for reuse.
    curl_easy_reset(curl);
    Transfer transfer;
    transfer.request = &request;
    // With 0 raised to 1, a body must bring at least one new byte per wait.
    transfer.minBodyBytesPerWait = std::max<std::size_t>(1, request.minBodyBytesPerWait);
    const Clock::time_point started = Clock::now();
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    for (const auto& header : request.sensitiveHeaders) {
        // curl copies each line into the list, so this one can be wiped at once; the list's copy
        // is wiped after the transfer.
        std::string line = header.name() + ": " + header.value();
        headers = curl_slist_append(headers, line.c_str());
        wipe(line);
    }
    // An empty Expect keeps curl from waiting for a 100-continue on POST bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocol->c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocol->c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for time-outs, which do not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Remote hosts take the environment's proxy settings as libcurl reads them
    // (https_proxy, all_proxy, no_proxy, ...); the helper and other loopback
    // peers are never reached through a proxy.
    if (loopback) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // A tunnelling proxy's own "200 Connection established" head would
    // otherwise reach onHeader first and pass for the maker's answer.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!hooks.certificateAuthorities.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, hooks.certificateAuthorities.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // curl reads 0 as its default connect limit, and below as no total limit, so a limit of 0 or
    // less becomes 1 ms.
    if (connectTimeout)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connectTimeout->count())));
    if (totalTimeout)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, totalTimeout->count())));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    curl_mime* mime = nullptr;
    std::vector<PartCursor> cursors;
    if (!request.form.empty()) {
        mime = curl_mime_init(curl);
        // Sized in full before any address is taken: growing the vector inside the loop would move
        // the cursors curl points at.
        cursors.resize(request.form.size());
        for (std::size_t i = 0; i < request.form.size(); ++i) {
            const HttpFormPart& part = request.form[i];
            cursors[i].content = part.content;
            curl_mimepart* added = curl_mime_addpart(mime);
            curl_mime_name(added, part.name.c_str());
            // curl pulls the content through readPart while the loop runs, so the cursors and the
            // caller's bytes must last until then.
            curl_mime_data_cb(added, static_cast<curl_off_t>(part.content.size()), readPart, seekPart, nullptr,
                              &cursors[i]);
            if (part.fileName) curl_mime_filename(added, part.fileName->c_str());
            if (!part.contentType.empty()) curl_mime_type(added, part.contentType.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        // curl does not copy this body; it reads from `request`. The explicit size lets the body
        // hold zero bytes. For methods other than POST, the custom request changes only the method
        // word.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode code = CURLE_OK;
    std::string loopFailure;
    bool aborted = false;
    std::string waitExpired;
    {
        // Declared first in this block, so it is destroyed last, after the easy handle has been
        // removed.
        AbortRegistration registration(multi, request.abortAtExit);
        curl_multi_add_handle(multi, curl);
        for (bool finished = false; !finished;) {
            int running = 0;
            const CURLMcode status = curl_multi_perform(multi, &running);
            if (status != CURLM_OK) {
                loopFailure = curl_multi_strerror(status);
                break;
            }
            int left = 0;
            // Finished transfers are collected before the abort and limit checks, so an answer
            // completed in this round is kept even if its limit has just passed.
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    code = message->data.result;
                    finished = true;
                }
            }
            if (finished) break;
            if (request.abortAtExit && aborting()) {
                aborted = true;
                break;
            }
            if (waitLimit) {
                const auto now = Clock::now();
                // Counts from `started`, so connecting and sending the body use up this limit too.
                if (!transfer.headDone && now - started > *waitLimit) {
                    waitExpired = "the answer head was not complete within " + std::to_string(waitLimit->count()) + " ms";
                    break;
                }
                // With a limit of 10 s, a mark at 5 s and only 40000 of 65536 bytes since, the
                // request ends just after 15 s.
                if (transfer.headDone && now - transfer.bodyMark > *waitLimit) {
                    waitExpired = "the answer body brought fewer than " + std::to_string(transfer.minBodyBytesPerWait) +
                                  " bytes in " + std::to_string(waitLimit->count()) + " ms";
                    break;
                }
            }
            // Returns early on socket activity or a wakeup. A wakeup sent just before the poll is
            // remembered and ends it at once.
            curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
        // Every way out of the loop comes through here. No callback runs afterwards, so the header
        // list and the form can be freed.
        curl_multi_remove_handle(multi, curl);
    }

    // All lines are zeroed, since the list does not tell secret ones from others.
    for (curl_slist* item = headers; item != nullptr; item = item->next) {
        sodium_memzero(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(headers);
    if (mime != nullptr) curl_mime_free(mime);

    // Keeps a partial body only when it is marked cut; otherwise a caller could take it for the
    // whole one.
    auto keepHead = [&] {
        if (!transfer.response.bodyCut) transfer.response.body.clear();
        transfer.response.audio.clear();
        result.response = std::move(transfer.response);
    };
    // The order matters: a dropped or oversized answer also leaves a write error in `code`, so
    // those flags are tested before it.
    if (aborted) {
        result.failure = HttpFailure::Aborted;
        result.error = kClosingMessage;
    } else if (transfer.dropped) {
        result.failure = HttpFailure::Dropped;
        result.error = "the answer was dropped after its head";
        keepHead();
    } else if (transfer.overCap) {
        result.failure = HttpFailure::OverCap;
        result.error = "the answer is larger than its " + std::to_string(transfer.cap) + "-byte limit";
        keepHead();
    } else if (!waitExpired.empty() || !loopFailure.empty() || code != CURLE_OK) {
        result.failure = transfer.headDone ? HttpFailure::BodyRead : HttpFailure::Transport;
        if (!waitExpired.empty()) {
            result.error = std::move(waitExpired);
        } else if (!loopFailure.empty()) {
            result.error = loopFailure;
        } else {
            // curl may fail without filling the buffer, which was zeroed at the start; the general
            // text for the code then stands in.
            result.error = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(code));
        }
        if (transfer.headDone) keepHead();
    } else if (!transfer.headDone) {
        // curl takes a connection closed inside the head for a finished answer.
        result.failure = HttpFailure::Transport;
        result.error = "the connection closed before the answer head was complete";
    } else {
        result.response = std::move(transfer.response);
    }
    return result;
}

// A failure loses the head that perform() may have kept, so callers needing it must use perform().
// A 404 read in full is no failure here: ok() does not look at the status.
std::pair<std::optional<HttpResponse>, std::string> HttpClient::send(const HttpRequest& request) {
    HttpResult result = perform(request);
    if (!result.ok()) return {std::nullopt, std::move(result.error)};
    return {std::move(result.response), std::string()};
}

}  // namespace tessarine::platform
