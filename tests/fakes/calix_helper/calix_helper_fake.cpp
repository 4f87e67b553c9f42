// A stand-in for the sound-lab helper, for the desktop's failure tables.
// Usage: calix_helper_fake MODE   (secret from TESSARINE_LOCAL_SECRET)
//   healthy        answers /health with the marker and ends after /shutdown
//   wrong-service  answers /health for another service
//   unavailable    answers /health with status 503
//   linger         healthy, but keeps running after /shutdown
//   draw-answers   healthy; /snare-lab/draw-library-sample gives the answer
//                  that the request's category names (drawAnswer below)
// Every request is appended to $TESSARINE_FAKE_HELPER_LOG as
// "METHOD PATH secret-ok|secret-bad".
#include "HelperSocketOptions.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// One faulty or refusing normalisation answer per category.
void drawAnswer(const std::string& category, httplib::Response& response) {
    // Holds the members of a good answer without braces, so a branch adds "{", its own audio
    // members and "}" and can get a single member wrong. For "zero-rate" the object begins
    // {"success":true and ends its shared part with "category":"zero-rate".
    const std::string ok = R"("success":true,"source":"artist","artist":"kit","category":")" + category + R"(")";
    if (category == "refused-too-large") {
        response.status = 413;
        response.set_content(R"({"detail":"Desktop library audio exceeds the 64 MiB limit"})", "application/json");
        return;
    }
    std::string body;
    if (category == "success-false") {
        // Leaves `ok` out because that text already says success is true; the audio members are
        // still filled in, so the refusal rests on the flag.
        body = R"({"success":false,"name":"a.wav","sample_rate":48000,"frames":1,"audio_base64":"UklGRg=="})";
    } else if (category == "blank-audio") {
        // In a raw literal \t stays two characters, which JSON reads as a tab: the audio is blank
        // but not an empty string.
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":48000,"frames":1,"audio_base64":" \t "})";
    } else if (category == "zero-rate") {
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":0,"frames":1,"audio_base64":"UklGRg=="})";
    } else if (category == "zero-frames") {
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":48000,"frames":0,"audio_base64":"UklGRg=="})";
    } else if (category == "missing-frames") {
        // Omits the member altogether, where "zero-frames" sends it with the value 0.
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":48000,"audio_base64":"UklGRg=="})";
    } else if (category == "invalid-base64") {
        // Seven characters, one short of the multiple of four that padded base64 needs; the other
        // cases use the eight-character form.
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":48000,"frames":1,"audio_base64":"UklGRg="})";
    } else if (category == "over-limit") {
        // 64 MiB and one byte of zeros: 22369621 groups of "AAAA", then two bytes.
        std::string audio;
        // The exact final length, 22369621 * 4 + 4 = 89478488, so the appends below never
        // reallocate.
        audio.reserve(89478488);
        for (int group = 0; group < 22369621; ++group) audio += "AAAA";
        // The full groups carry 22369621 * 3 = 67108863 bytes and this one adds two: 67108865,
        // against a limit of 67108864.
        audio += "AAA=";
        body = "{" + ok + R"(,"name":"a.wav","sample_rate":48000,"frames":1,"audio_base64":")" + audio + "\"}";
    } else {
        // Also reached when categoryOf found nothing, since an empty category matches no case
        // above.
        response.status = 404;
        body = R"({"detail":"unknown case"})";
    }
    // Branches that set no status are sent by httplib as 200, so in those cases only the body is
    // at fault.
    response.set_content(body, "application/json");
}

// The value of "category" in the compact request record.
std::string categoryOf(const std::string& body) {
    // Matches only without a space after the colon, and includes the value's opening quote.
    const std::string key = R"("category":")";
    const auto start = body.find(key);
    if (start == std::string::npos) return {};
    // The search starts behind the opening quote. In {"category":"zero-rate"} the key starts at 1
    // and is 12 long, so the closing quote is found at 22 and the value is 22 - 1 - 12 = 9
    // characters.
    const auto end = body.find('"', start + key.size());
    return end == std::string::npos ? std::string() : body.substr(start + key.size(), end - start - key.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "healthy";
    const char* secretValue = std::getenv("TESSARINE_LOCAL_SECRET");
    // An unset variable becomes an empty secret, which the checks below never accept, so every
    // request is then logged as secret-bad and answered 401.
    const std::string secret = secretValue ? secretValue : "";
    const char* logPath = std::getenv("TESSARINE_FAKE_HELPER_LOG");
    // httplib runs handlers on several threads; the lock keeps their log lines whole.
    std::mutex logMutex;
    httplib::Server server;
    tessarine::fakes::useHelperSocketOptions(server);
    auto log = [&](const httplib::Request& request) {
        if (logPath == nullptr) return;
        std::lock_guard<std::mutex> lock(logMutex);
        // Opened anew for each request and closed on return, before the lock is released, so a
        // line is in the file before the request is answered.
        std::ofstream out(logPath, std::ios::app);
        const bool ok = !secret.empty() && request.get_header_value("X-Tessarine-Local-Secret") == secret;
        out << request.method << ' ' << request.path << ' ' << (ok ? "secret-ok" : "secret-bad") << '\n';
    };
    auto authorised = [&](const httplib::Request& request, httplib::Response& response) {
        // True leaves the response untouched; on false the 401 is already filled in and the
        // handler only has to return.
        if (!secret.empty() && request.get_header_value("X-Tessarine-Local-Secret") == secret) return true;
        response.status = 401;
        response.set_content(R"({"detail":"TESSARINE local helper authentication required"})", "application/json");
        return false;
    };
    server.Get("/health", [&](const httplib::Request& request, httplib::Response& response) {
        // Logging comes before the check so that refused requests are recorded too.
        log(request);
        if (!authorised(request, response)) return;
        if (mode == "wrong-service") {
            response.set_content(R"({"status":"ok","service":"someone-else","version":1})", "application/json");
        } else if (mode == "unavailable") {
            // The body is the healthy one, marker included; only the status tells a client that
            // the helper is not ready.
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
        // Stopping makes the listen call at the end of main return, which ends the process; in
        // linger mode the answer is the same but listening goes on.
        if (mode != "linger") server.stop();
    });
    if (mode == "draw-answers") {
        server.Post("/snare-lab/draw-library-sample", [&](const httplib::Request& request, httplib::Response& response) {
            log(request);
            if (!authorised(request, response)) return;
            drawAnswer(categoryOf(request.body), response);
        });
    }
    // Blocks until the server is stopped, which keeps the locals captured by reference alive for
    // the handlers. Exits with 1 if the port cannot be bound.
    return server.listen("127.0.0.1", 8010) ? 0 : 1;
}
