// A stand-in for the sound-lab helper, for the desktop's failure tables.
// Usage: calix_helper_fake MODE   (secret from TESSARINE_LOCAL_SECRET)
//   healthy        answers /health with the marker and ends after /shutdown
//   wrong-service  answers /health for another service
//   unavailable    answers /health with status 503
//   linger         healthy, but keeps running after /shutdown
// Every request is appended to $TESSARINE_FAKE_HELPER_LOG as
// "METHOD PATH secret-ok|secret-bad".
#include "HelperSocketOptions.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "healthy";
    const char* secretValue = std::getenv("TESSARINE_LOCAL_SECRET");
    const std::string secret = secretValue ? secretValue : "";
    const char* logPath = std::getenv("TESSARINE_FAKE_HELPER_LOG");
    std::mutex logMutex;
    httplib::Server server;
    tessarine::fakes::useHelperSocketOptions(server);
    auto log = [&](const httplib::Request& request) {
        if (logPath == nullptr) return;
        std::lock_guard<std::mutex> lock(logMutex);
        std::ofstream out(logPath, std::ios::app);
        const bool ok = !secret.empty() && request.get_header_value("X-Tessarine-Local-Secret") == secret;
        out << request.method << ' ' << request.path << ' ' << (ok ? "secret-ok" : "secret-bad") << '\n';
    };
    auto authorised = [&](const httplib::Request& request, httplib::Response& response) {
        if (!secret.empty() && request.get_header_value("X-Tessarine-Local-Secret") == secret) return true;
        response.status = 401;
        response.set_content(R"({"detail":"TESSARINE local helper authentication required"})", "application/json");
        return false;
    };
    server.Get("/health", [&](const httplib::Request& request, httplib::Response& response) {
        log(request);
        if (!authorised(request, response)) return;
        if (mode == "wrong-service") {
            response.set_content(R"({"status":"ok","service":"someone-else","version":1})", "application/json");
        } else if (mode == "unavailable") {
            response.status = 503;
            response.set_content(R"({"status":"ok","service":"tessarine-desktop-calix","version":1})",
                                 "application/json");
        } else {
            response.set_content(R"({"status":"ok","service":"tessarine-desktop-calix","version":1})",
                                 "application/json");
        }
    });
    server.Post("/shutdown", [&](const httplib::Request& request, httplib::Response& response) {
        log(request);
        if (!authorised(request, response)) return;
        response.set_content(R"({"status":"shutting_down"})", "application/json");
        if (mode != "linger") server.stop();
    });
    return server.listen("127.0.0.1", 8010) ? 0 : 1;
}
