#include "FakeLibraryApi.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace tessarine::fakes {

FakeLibraryApi::FakeLibraryApi() : server_(std::make_unique<httplib::Server>()) { startServing(); }

FakeLibraryApi::FakeLibraryApi(const std::string& certificatePath, const std::string& keyPath)
    : server_(std::make_unique<httplib::SSLServer>(certificatePath.c_str(), keyPath.c_str())), tls_(true)
{
    startServing();
}

void FakeLibraryApi::startServing()
{
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing before the loop runs, so a fake dropped at once would never end.
    while (port_ > 0 && !server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeLibraryApi::~FakeLibraryApi()
{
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

std::vector<RecordedRequest> FakeLibraryApi::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint64_t FakeLibraryApi::streamedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return streamed_;
}

ScriptedReply FakeLibraryApi::nextReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (replies_.empty())
        return ScriptedReply{404, {}, "no scripted reply", {}, {}};
    ScriptedReply reply = replies_.front();
    if (replies_.size() > 1)
        replies_.pop_front();
    return reply;
}

void FakeLibraryApi::answer(const httplib::Request& request, httplib::Response& response)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The target as sent; httplib's path is already decoded.
        requests_.push_back({request.method, request.target, request.body, request.headers});
        streamed_ = 0;
    }
    ScriptedReply reply = nextReply();
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (!reply.streamBytes) {
        response.set_content(reply.body, "application/octet-stream");
        return;
    }
    const uint64_t total = *reply.streamBytes;
    auto piece = std::make_shared<std::string>(65536, 'A');
    auto provide = [this, total, piece](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
            sink.done();
            return true;
        }
        size_t size = static_cast<size_t>(std::min<uint64_t>(piece->size(), total - offset));
        if (!sink.write(piece->data(), size))
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        streamed_ = offset + size;
        return true;
    };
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
