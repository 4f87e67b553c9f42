/*
 * Runs an HTTP or HTTPS server on loopback that records each request and answers it from queued
 * replies. The httplib handlers all lead to answer(), which under mutex_ stores the request,
 * checks the token and picks the reply, then sends it outside the lock. A reply can stall before
 * its head or partway through a streamed body until release() is called or the fake is destroyed.
 * Handlers run on pool threads, so the records, queues and counters they share with the test are
 * guarded by mutex_, and changed_ signals new requests, releases and shutdown.
 */
#include "FakeLibraryApi.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tessarine::fakes {

std::string RecordedRequest::header(const std::string& name) const
{
    // A missing header reads as an empty string, the same as one sent without a value.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

FakeLibraryApi::FakeLibraryApi() : server_(std::make_unique<httplib::Server>()) { startServing(); }

FakeLibraryApi::FakeLibraryApi(const std::string& certificatePath, const std::string& keyPath)
    : server_(std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str())), tls_(true)
{
    startServing();
}

void FakeLibraryApi::startServing()
{
    auto plain = [this](const httplib::Request& request, httplib::Response& response) {
        answer(request, response, request.body, {});
    };
    auto withContent = [this](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
        std::string body;
        std::vector<RecordedPart> parts;
        // The first callback opens a part and the second appends to the one opened last, since a
        // part's content can arrive in several pieces. The body stays empty for multipart
        // requests.
        if (request.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& part) {
                    parts.push_back({part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char* data, size_t size) {
                    if (!parts.empty())
                        parts.back().content.append(data, size);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
        }
        answer(request, response, std::move(body), std::move(parts));
    };
    // Enough handlers that a dozen stalled answers leave room for more requests.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
    server_->Get(".*", plain);
    server_->Delete(".*", plain);
    // A page's cross-origin preflight gets a scripted answer too.
    server_->Options(".*", plain);
    server_->Post(".*", withContent);
    server_->Put(".*", withContent);
    // Bound here rather than on the thread, so port_ is known when the constructor returns. If the
    // bind fails, the loop below doesn't wait.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing before the loop runs, so a fake dropped at once would never end.
    while (port_ > 0 && !server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLibraryApi::~FakeLibraryApi()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before stop(), because a handler stalled in waitForRelease() would otherwise never
        // finish and the join would hang.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    if (thread_.joinable())
        thread_.join();
}

std::string FakeLibraryApi::baseAddress() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeLibraryApi::script(ScriptedReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

void FakeLibraryApi::script(const std::string& route, ScriptedReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routeReplies_[route].push_back(std::move(reply));
}

void FakeLibraryApi::expectToken(std::optional<std::string> token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = std::move(token);
}

void FakeLibraryApi::release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A count rather than a flag: a request recorded at 2 holds ticket 2 and goes on once this
        // reaches 3, while one recorded afterwards holds 3 and waits for the next release.
        ++releases_;
    }
    changed_.notify_all();
}

void FakeLibraryApi::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.clear();
    routeReplies_.clear();
    requests_.clear();
    token_.reset();
    // releases_ is left alone, since setting it back would strand stalled requests that hold a
    // higher ticket.
    streamed_ = 0;
    streamedPerRequest_.clear();
}

std::vector<RecordedRequest> FakeLibraryApi::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool FakeLibraryApi::waitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

uint64_t FakeLibraryApi::streamedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return streamed_;
}

uint64_t FakeLibraryApi::streamedBytesOf(size_t request) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return request < streamedPerRequest_.size() ? streamedPerRequest_[request] : 0;
}

// Looks for "GET /a", then "/a", then the shared queue. The last reply in a queue stays and
// repeats: A, B answers three requests with A, B, B. A route queue therefore never runs dry, and
// its route returns to the shared queue only after reset(). The caller must hold mutex_.
ScriptedReply FakeLibraryApi::nextReplyLocked(const std::string& method, const std::string& path)
{
    std::deque<ScriptedReply>* queue = &replies_;
    for (const std::string& key : {method + " " + path, path}) {
        auto it = routeReplies_.find(key);
        if (it != routeReplies_.end() && !it->second.empty()) {
            queue = &it->second;
            break;
        }
    }
    if (queue->empty())
        return ScriptedReply{404, {}, "no scripted reply", {}, {}};
    ScriptedReply reply = queue->front();
    if (queue->size() > 1)
        queue->pop_front();
    return reply;
}

bool FakeLibraryApi::waitForRelease(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || releases_ > ticket; });
    return !stopping_;
}

void FakeLibraryApi::answer(const httplib::Request& request, httplib::Response& response, std::string body,
                            std::vector<RecordedPart> parts)
{
    uint64_t ticket = 0;
    size_t index = 0;
    bool refused = false;
    ScriptedReply reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The target and headers as sent: httplib's path is already decoded,
        // and it adds the socket's addresses as headers of its own.
        httplib::Headers sent;
        for (const auto& [name, value] : request.headers) {
            if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
                sent.emplace(name, value);
        }
        requests_.push_back({request.method, request.target, std::move(body), std::move(sent), std::move(parts)});
        index = requests_.size() - 1;
        streamedPerRequest_.resize(requests_.size(), 0);
        // Restarts with each recorded request, so overlapping downloads need streamedBytesOf(),
        // whose index follows the recorded order from 0.
        streamed_ = 0;
        ticket = releases_;
        // A refused request is recorded but uses up no reply. Without an expected token, nothing
        // is refused.
        refused = token_ && request.get_header_value("Authorization") != "Bearer " + *token_;
        // Chosen with the record, so replies follow the recorded order.
        if (!refused)
            reply = nextReplyLocked(request.method, request.path);
    }
    changed_.notify_all();
    if (refused) {
        response.status = 401;
        response.set_content("", "text/plain");
        return;
    }
    if (reply.stallHead && !waitForRelease(ticket))
        return;
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (!reply.streamBytes) {
        response.set_content(reply.body, "application/octet-stream");
        return;
    }
    const uint64_t total = *reply.streamBytes;
    const std::optional<uint64_t> stallAt = reply.stallAfterBytes;
    // Shared pointers, because httplib calls the provider after answer() has returned, and copies
    // of the lambda must agree on whether the stall has happened.
    auto piece = std::make_shared<std::string>(65536, 'A');
    auto stalled = std::make_shared<bool>(false);
    auto provide = [this, total, piece, stallAt, stalled, ticket, index](size_t offset, httplib::DataSink& sink) {
        if (stallAt && offset >= *stallAt && !*stalled) {
            *stalled = true;
            if (!waitForRelease(ticket))
                return false;
        }
        if (offset >= total) {
            sink.done();
            return true;
        }
        uint64_t size = std::min<uint64_t>(piece->size(), total - offset);
        // Cuts the piece so the stall falls on the exact byte. With 200000 bytes and a stall at
        // 100000, the pieces are 65536 and 34464, then after the release 65536 and 34464.
        if (stallAt && offset < *stallAt)
            size = std::min<uint64_t>(size, *stallAt - offset);
        if (!sink.write(piece->data(), static_cast<size_t>(size)))
            return false;
        // Locked only after the write, so a slow client doesn't block other requests.
        std::lock_guard<std::mutex> lock(mutex_);
        streamed_ = offset + size;
        if (index < streamedPerRequest_.size())
            streamedPerRequest_[index] = offset + size;
        return true;
    };
    // With declaredLength, the head announces that length while the provider still counts by
    // streamBytes. Without it the reply is chunked and announces no length.
    if (reply.declaredLength) {
        response.set_content_provider(
            static_cast<size_t>(*reply.declaredLength), "application/octet-stream",
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
        response.set_chunked_content_provider("application/octet-stream", [provide](size_t offset, httplib::DataSink& sink) {
            return provide(offset, sink);
        });
    }
}

} // namespace tessarine::fakes
