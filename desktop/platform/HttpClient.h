// A small blocking HTTP client over libcurl: one request, a total time
// limit, no redirects, never verbose (headers may carry secrets).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessarine::platform {

struct HttpResponse {
    long status = 0;
    std::string body;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds totalTimeout{30000};
    std::size_t maxBodyBytes = 64u << 20;
};

class HttpClient {
public:
    // Null when the client cannot be built.
    static std::unique_ptr<HttpClient> create();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The response, or the transport error text (time-outs included).
    std::pair<std::optional<HttpResponse>, std::string> send(const HttpRequest& request);

private:
    explicit HttpClient(void* handle);
    void* handle_;
};

}  // namespace tessarine::platform
