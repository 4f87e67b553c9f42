#pragma once

#include "HelperEnvironment.h"

#include <functional>
#include <httplib.h>
#include <map>
#include <set>
#include <string>

namespace tessarine::calix {

inline constexpr const char* kListenHost = "127.0.0.1";
inline constexpr int kListenPort = 8010;
inline constexpr const char* kSecretHeader = "x-tessarine-local-secret";

// Origins admitted by the cross-origin layer: the front end's development
// server and the web view's origins of the embedded front end.
const std::set<std::string>& allowedOrigins();

// Constant-time in the content of both texts.
bool secretMatches(const std::string& offered, const std::string& secret);

// Routes registered through here are known to the 405 answer.
class HelperRouter {
public:
    explicit HelperRouter(httplib::Server& server) : server_(server) {}
    void get(const std::string& path, httplib::Server::Handler handler);
    void post(const std::string& path, httplib::Server::Handler handler);
    // The methods a known path answers, or empty for an unknown path.
    std::string allowedMethods(const std::string& path) const;
    void markKnown(const std::string& path, const std::string& method);

private:
    httplib::Server& server_;
    std::map<std::string, std::set<std::string>> known_;
};

// The helper's HTTP application: the secret guard outermost, then the
// cross-origin layer, then /health, /shutdown and the sound-lab routes.
class HelperServer {
public:
    HelperServer(std::string secret, HelperFolders folders);
    bool bind(const std::string& host, int port);
    bool run(); // until /shutdown
    void stop();

private:
    void installLayers();
    bool handleGuardAndCors(const httplib::Request& request, httplib::Response& response);
    void handleShutdown(httplib::Response& response);

    std::string secret_;
    HelperFolders folders_;
    httplib::Server server_;
    HelperRouter router_;
    std::function<void()> requestStop_;
};

} // namespace tessarine::calix
