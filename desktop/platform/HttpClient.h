// A small blocking HTTP client over libcurl. Build one per call, fill an
// HttpRequest and call perform(): the result tells a transport failure, a
// body that could not be read, an answer over its cap, an answer dropped
// after its head and the exit abort apart. Never verbose, never follows
// redirects (a 3xx is just a status), certificates always checked, https
// only (plain http only to loopback hosts). Remote hosts go through the
// environment's proxy when one is set; loopback hosts never do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AudioBytes.h"

namespace tessarine::platform {

// A header whose value is a secret: never logged, wiped when dropped.
class SensitiveHeader {
public:
    SensitiveHeader(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    SensitiveHeader(const SensitiveHeader& other) = default;
    SensitiveHeader(SensitiveHeader&& other) noexcept;
    SensitiveHeader& operator=(const SensitiveHeader& other);
    SensitiveHeader& operator=(SensitiveHeader&& other) noexcept;
    ~SensitiveHeader();

    const std::string& name() const { return name_; }
    const std::string& value() const { return value_; }

private:
    std::string name_;
    std::string value_;
};

// One part of a multipart/form-data body. `content` is not copied: it must
// stay alive until perform() returns.
struct HttpFormPart {
    std::string name;
    std::string_view content;
    std::optional<std::string> fileName;  // a file part when set
    std::string contentType;              // none when empty
};

struct HttpResponse {
    long status = 0;
    // Header lines of the final head in arrival order; values as sent, with
    // the white space around them removed.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;   // the body, unless the request asked for an audio sink
    bool bodyCut = false;  // an error body over its cap: `body` holds its first part
    AudioBytes audio;   // the body of a 2xx answer when HttpRequest::audioBody is set

    bool success() const { return status >= 200 && status <= 299; }
    // The first header of that name, compared ASCII-case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<SensitiveHeader> sensitiveHeaders;
    std::string body;                   // sent for any method but GET (when no form is given)
    std::vector<HttpFormPart> form;     // a multipart/form-data body when not empty
    // None: no limit of that kind (the connection attempt still ends when the system gives up).
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> totalTimeout;
    // A limit on each blocking wait that a slow drip cannot reset: the request
    // must be sent and the answer head complete within waitLimit of the start,
    // and from the head on every waitLimit must bring minBodyBytesPerWait more
    // body bytes (or the end of the body).
    std::optional<std::chrono::milliseconds> waitLimit;
    std::size_t minBodyBytesPerWait = 64u << 10;
    std::size_t maxBodyBytes = 64u << 20;      // a 2xx body; over it: OverCap, while streaming
    std::size_t maxErrorBodyBytes = 256u << 10; // any other body; over it: its first part, cut (OverCap)
    bool audioBody = false;             // a 2xx body goes to HttpResponse::audio
    // Called once the final head has arrived; false drops the answer unread.
    std::function<bool(const HttpResponse& head)> acceptHead;
    // False only for requests that must still run while the application ends.
    bool abortAtExit = true;
};

enum class HttpFailure {
    None,
    Transport,  // no answer head: refused address, connection, TLS, time-out before the head
    BodyRead,   // the head arrived, the body did not (reset, time-out)
    OverCap,    // the body is larger than its cap (declared or streamed); an error body keeps its first part
    Dropped,    // acceptHead said no
    Aborted,    // the application is ending
};

struct HttpResult {
    HttpFailure failure = HttpFailure::None;
    std::string error;                      // the client's error text for any failure
    std::optional<HttpResponse> response;   // set whenever the head arrived

    bool ok() const { return failure == HttpFailure::None; }
};

class HttpClient {
public:
    // Null when the client cannot be built.
    static std::unique_ptr<HttpClient> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResult perform(const HttpRequest& request);

    // The response, or the error text of any failure.
    std::pair<std::optional<HttpResponse>, std::string> send(const HttpRequest& request);

    // Ends every request in flight that may be aborted, and fails every later
    // one at once. Called at exit; callable from any thread.
    static void abortAll();
    static bool aborting();
    static void resetAbortForTesting();

    // Tests only: a request's time limits are multiplied by what `limitScale`
    // gives for it (so a drip test need not wait a Part's full limit; unset:
    // 1), `onRequest` sees each request with its limits as the caller set
    // them, and `certificateAuthorities` (a PEM file) replaces the system's
    // trusted authorities, so a TLS fake can stand for a remote host.
    struct TestHooks {
        std::function<double(const HttpRequest&)> limitScale;
        std::function<void(const HttpRequest&)> onRequest;
        std::string certificateAuthorities;
    };
    static void setTestHooks(TestHooks hooks);

private:
    HttpClient(void* easy, void* multi);
    void* easy_;
    void* multi_;
};

}  // namespace tessarine::platform
