#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A loopback stand-in for the maker's web API (library, services, web host).
// Start one object per host; each answers scripted replies in order (the last
// one repeats), per route or from one shared queue, and records every
// request it receives. maker_api_fake (see maker_api_fake.cpp) runs the same
// thing as a program for the end-to-end tests.
namespace tessarine::fakes {

struct ScriptedReply {
    int status = 200;
    httplib::Headers headers;
    std::string body;
    // When set, the body is streamed: `streamBytes` bytes of 'A' in pieces,
    // chunked (no Content-Length) unless `declaredLength` is given.
    std::optional<uint64_t> streamBytes;
    std::optional<uint64_t> declaredLength;
    // Holds the answer until release(): before anything is sent, or after
    // this many bytes of a streamed body.
    bool stallHead = false;
    std::optional<uint64_t> stallAfterBytes;
};

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string path; // the target as sent, before any decoding
    std::string body; // empty for a multipart body: see parts
    httplib::Headers headers; // names compare case-insensitively
    std::vector<RecordedPart> parts; // multipart/form-data parts in order
    std::string header(const std::string& name) const;
};

class FakeLibraryApi {
public:
    static constexpr size_t kHandlerThreads = 24;
    FakeLibraryApi();
    // Over TLS with this certificate and key (PEM files).
    FakeLibraryApi(const std::string& certificatePath, const std::string& keyPath);
    ~FakeLibraryApi();

    // "http://127.0.0.1:<port>", the value for a base-address setting.
    std::string baseAddress() const; // https://... when over TLS
    // The shared queue, used for routes without a queue of their own.
    void script(ScriptedReply reply);
    // A queue for one route: "POST /path" (that method) or "/path" (any
    // method), matched against the decoded path without its query.
    void script(const std::string& route, ScriptedReply reply);
    // Requests without "Authorization: Bearer <token>" get 401 (empty body).
    void expectToken(std::optional<std::string> token);
    // Lets every answer stalled so far go on.
    void release();
    // Empties the queues and the record, forgets the token.
    void reset();

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false on time-out.
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
    // Body bytes the last streamed reply managed to hand to the socket.
    uint64_t streamedBytes() const;
    // The same for the streamed reply to the request of that index in requests().
    uint64_t streamedBytesOf(size_t request) const;

private:
    ScriptedReply nextReplyLocked(const std::string& method, const std::string& path); // mutex_ held
    void answer(const httplib::Request& request, httplib::Response& response, std::string body,
                std::vector<RecordedPart> parts);
    bool waitForRelease(uint64_t ticket);
    void startServing();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedReply> replies_;
    std::map<std::string, std::deque<ScriptedReply>> routeReplies_;
    std::optional<std::string> token_;
    std::vector<RecordedRequest> requests_;
    uint64_t streamed_ = 0;
    std::vector<uint64_t> streamedPerRequest_;
    uint64_t releases_ = 0;
    bool stopping_ = false;
};

} // namespace tessarine::fakes
