#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A loopback stand-in for the maker's library API: answers scripted replies
// in order (the last one repeats) and records every request it receives.
namespace tessarine::fakes {

struct ScriptedReply {
    int status = 200;
    httplib::Headers headers;
    std::string body;
    // When set, the body is streamed: `streamBytes` bytes of 'A' in pieces,
    // chunked (no Content-Length) unless `declaredLength` is given.
    std::optional<uint64_t> streamBytes;
    std::optional<uint64_t> declaredLength;
};

struct RecordedRequest {
    std::string method;
    std::string path; // as sent, before any decoding
    std::string body;
    httplib::Headers headers;
};

class FakeLibraryApi {
public:
    FakeLibraryApi();
    // Over TLS with this certificate and key (PEM files).
    FakeLibraryApi(const std::string& certificatePath, const std::string& keyPath);
    ~FakeLibraryApi();

    // "http://127.0.0.1:<port>", the value for the helper's base-address setting.
    std::string baseAddress() const; // https://... when over TLS
    void script(ScriptedReply reply);
    std::vector<RecordedRequest> requests() const;
    // Body bytes the last streamed reply managed to hand to the socket.
    uint64_t streamedBytes() const;

private:
    ScriptedReply nextReply();
    void answer(const httplib::Request& request, httplib::Response& response);

    void startServing();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> replies_;
    std::vector<RecordedRequest> requests_;
    uint64_t streamed_ = 0;
};

} // namespace tessarine::fakes
