#include "HelperServer.h"

#include "JsonAnswer.h"
#include "SnareLabRoutes.h"

#include <sodium.h>
#include <sys/socket.h>

namespace tessarine::calix {

using nlohmann::ordered_json;

const std::set<std::string>& allowedOrigins()
{
    // The development server, and the desktop's embedded page on its app scheme.
    static const std::set<std::string> origins = {
        "http://localhost:1420",      "http://127.0.0.1:1420",       "tessarine://app",
        "https://tessarine.localhost", "http://tessarine.localhost",
    };
    return origins;
}

static const char* reasonPhrase(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return status < 500 ? "Bad Request" : "Internal Server Error";
    }
}

bool secretMatches(const std::string& offered, const std::string& secret)
{
    // Digests of equal size make the comparison independent of where the texts differ.
    unsigned char offeredDigest[crypto_hash_sha256_BYTES];
    unsigned char secretDigest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(offeredDigest, reinterpret_cast<const unsigned char*>(offered.data()), offered.size());
    crypto_hash_sha256(secretDigest, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    bool same = sodium_memcmp(offeredDigest, secretDigest, sizeof offeredDigest) == 0;
    return same && offered.size() == secret.size();
}

void HelperRouter::get(const std::string& path, httplib::Server::Handler handler)
{
    markKnown(path, "GET");
    server_.Get(path, std::move(handler));
}

void HelperRouter::post(const std::string& path, httplib::Server::Handler handler)
{
    markKnown(path, "POST");
    server_.Post(path, std::move(handler));
}

void HelperRouter::markKnown(const std::string& path, const std::string& method) { known_[path].insert(method); }

std::string HelperRouter::allowedMethods(const std::string& path) const
{
    auto found = known_.find(path);
    if (found == known_.end())
        return {};
    std::string methods;
    for (const std::string& method : found->second)
        methods += (methods.empty() ? "" : ", ") + method;
    return methods;
}

HelperServer::HelperServer(std::string secret, HelperFolders folders)
    : secret_(std::move(secret)), folders_(std::move(folders)), router_(server_)
{
    requestStop_ = [this] { server_.stop(); };
    installLayers();
}

bool HelperServer::bind(const std::string& host, int port) { return server_.bind_to_port(host, port); }

bool HelperServer::run() { return server_.listen_after_bind(); }

void HelperServer::stop() { server_.stop(); }

bool HelperServer::handleGuardAndCors(const httplib::Request& request, httplib::Response& response)
{
    // Guard first: nothing, not even a pre-flight or a 404, answers without the secret.
    const std::string offered = request.get_header_value(kSecretHeader);
    if (offered.empty() || !secretMatches(offered, secret_)) {
        answerDetail(response, 401, "TESSARINE local helper authentication required");
        // The body of a refused request is never read: the connection cannot be reused.
        response.set_header("Connection", "close");
        return true;
    }
    // The payload cap counts only declared lengths: a body in chunks would be
    // read without one, so it is refused unread (the desktop always declares one).
    if (request.has_header("Transfer-Encoding")) {
        answerDetail(response, 411, "Length Required");
        response.set_header("Connection", "close");
        return true;
    }
    const std::string origin = request.get_header_value("Origin");
    const bool originAllowed = !origin.empty() && allowedOrigins().count(origin) > 0;
    if (request.method == "OPTIONS" && !origin.empty() && request.has_header("Access-Control-Request-Method")) {
        if (!originAllowed) {
            response.status = 400;
            response.set_content("Disallowed CORS origin", "text/plain");
            return true;
        }
        response.status = 200;
        response.set_header("Access-Control-Allow-Origin", origin);
        response.set_header("Access-Control-Allow-Credentials", "true");
        response.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
        std::string requested = request.get_header_value("Access-Control-Request-Headers");
        if (!requested.empty())
            response.set_header("Access-Control-Allow-Headers", requested);
        response.set_header("Access-Control-Max-Age", "600");
        response.set_header("Vary", "Origin");
        response.set_content("OK", "text/plain");
        return true;
    }
    if (originAllowed) {
        response.set_header("Access-Control-Allow-Origin", origin);
        response.set_header("Access-Control-Allow-Credentials", "true");
        response.set_header("Vary", "Origin");
    }
    // /shutdown needs no body; answering here spares the body read, which refuses
    // a POST that carries no Content-Length.
    if (request.path == "/shutdown" && request.method == "POST") {
        handleShutdown(response);
        return true;
    }
    return false;
}

void HelperServer::handleShutdown(httplib::Response& response)
{
    if (!requestStop_) {
        answerDetail(response, 503, "Packaged helper shutdown is unavailable");
        return;
    }
    ordered_json body;
    body["status"] = "shutting_down";
    answerJson(response, 200, body);
    response.set_header("Connection", "close");
    // Stops accepting; the answers being written, this one included, still go out.
    requestStop_();
}

void HelperServer::installLayers()
{
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
    // The library's default socket options set SO_REUSEPORT, which would let a
    // second listener share 8010 with us; SO_REUSEADDR alone refuses it.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Base64 of 64 MiB of audio plus the rest of the record, with room for escapes.
    server_.set_payload_max_length(size_t(200) * 1024 * 1024);
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return handleGuardAndCors(request, response) ? httplib::Server::HandlerResponse::Handled
                                                     : httplib::Server::HandlerResponse::Unhandled;
    });
    server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        answerDetail(response, 500, "Internal Server Error");
    });
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        // The server library never answers 405 by itself.
        std::string allowed = router_.allowedMethods(request.path);
        if (response.status == 404 && !allowed.empty()) {
            answerDetail(response, 405, "Method Not Allowed");
            response.set_header("Allow", allowed);
        } else {
            answerDetail(response, response.status, reasonPhrase(response.status));
        }
        return httplib::Server::HandlerResponse::Handled;
    }));

    router_.get("/health", [](const httplib::Request&, httplib::Response& response) {
        ordered_json body;
        body["status"] = "ok";
        body["service"] = "tessarine-desktop-calix";
        body["version"] = 1;
        answerJson(response, 200, body);
    });
    router_.markKnown("/shutdown", "POST");
    installSnareLabRoutes(router_, folders_);
}

} // namespace tessarine::calix
