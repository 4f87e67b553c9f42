// The maker API fake as a program, for the end-to-end tests.
//
//   maker_api_fake [--cert C.pem --key K.pem] [--script FILE] [NAME[:tls] ...]
//
// Starts one fake per NAME (default: "api" and "web"; ":tls" serves https
// with --cert/--key), prints one JSON line on standard output:
//   {"control":"http://127.0.0.1:P","instances":{"api":"http://127.0.0.1:A",...}}
// and serves until SIGTERM, SIGINT or POST /stop. Control (JSON bodies; a
// POST needs one, "{}" will do):
//   POST /instances/NAME/replies   a reply (below); "route" picks a route queue
//   POST /instances/NAME/token     {"token":"t"} or {"token":null}
//   POST /instances/NAME/release   lets stalled answers go on
//   POST /instances/NAME/reset     empties queues and the record
//   GET  /instances/NAME/requests  [{method,target,headers:[[n,v]],body,bodyBase64,parts:[...]}]
//   GET  /instances/NAME/streamed  {"bytes":N}
// A reply: {"route":"POST /path","status":200,"headers":{"name":"value"},
//   "body":"text" | "bodyBase64":"...", "streamBytes":N, "declaredLength":N,
//   "stallHead":true, "stallAfterBytes":N}
// A script file: {"NAME":{"token":"t","replies":[reply, ...]}, ...}.
#include "FakeLibraryApi.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

using tessarine::fakes::FakeLibraryApi;
using tessarine::fakes::ScriptedReply;
using json = nlohmann::json;

namespace {

// Puts a set of fakes under remote control. main builds them from the command line, loads the
// optional script file into them and then runs a control server, whose handlers find a fake by
// name and turn JSON into calls on it. Replies enter through replyFrom and addReply from either
// source, and the record leaves through recordOf, with Base64 carrying bytes that JSON text cannot
// hold. The map of fakes is filled before the control server starts and not changed afterwards, so
// the handlers read it without a lock. A signal or /stop ends the blocking listen call, and main
// then finishes.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads three bytes as one 24-bit number and writes it as four 6-bit indexes into kAlphabet, so
// the order of that string is part of the encoding. Empty input gives empty output.
std::string base64Encode(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    // Adding to i keeps the test right for inputs shorter than two bytes, where an unsigned size()
    // - 2 would wrap round to a huge number.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte of 0xFF would otherwise widen
        // to -1 and overwrite the bits of its neighbours.
        const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    // One or two bytes remain, and "=" fills the group up to four characters. "Ma" (0x4D 0x61)
    // gives n = 0x4D6100, indexes 19, 22 and 4, hence "TWE="; "M" alone gives "TQ==".
    if (i < bytes.size()) {
        uint32_t n = uint8_t(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= uint8_t(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Collects 6 bits per character and emits a byte as soon as 8 are there. In "TWE=", 19 and 22 make
// 1238 in 12 bits, whose upper 8 are 77 ('M'); adding 4 leaves 10 bits, which yield 97 ('a') and 2
// spare bits that are dropped. Characters outside the alphabet, line breaks among them, are
// skipped and not reported.
std::string base64Decode(const std::string& text)
{
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr(kAlphabet, c);
        // strchr also matches the terminator of kAlphabet, so a zero byte in the text would come
        // back as index 64 without its own test.
        if (c == '=' || at == nullptr || c == '\0')
            continue;
        // Bits already written out may fall off the top of the buffer; fewer than 8 older bits are
        // still needed at this point, so the wrap does no harm.
        buffer = (buffer << 6) | uint32_t(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

// Leaves the check to the JSON library: dump() throws on a string that is not valid UTF-8, and
// that exception becomes the answer.
bool validUtf8(const std::string& text)
{
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Turns one JSON reply into its route and ScriptedReply; an empty route means the shared queue.
// Missing members keep their defaults, while a member of the wrong type throws, which the callers
// report as a bad script or a 400.
std::pair<std::string, ScriptedReply> replyFrom(const json& spec)
{
    ScriptedReply reply;
    reply.status = spec.value("status", 200);
    if (spec.contains("headers")) {
        const json& headers = spec["headers"];
        // An object holds a name just once, so a reply that repeats a header has to use the array
        // form, [["name","value"], ...]. Both forms end up in a multimap, which keeps repeated
        // names.
        if (headers.is_object()) {
            for (const auto& [name, value] : headers.items())
                reply.headers.emplace(name, value.get<std::string>());
        } else {
            for (const json& pair : headers)
                reply.headers.emplace(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        }
    }
    // When both members are given, bodyBase64 wins and body is ignored.
    if (spec.contains("bodyBase64"))
        reply.body = base64Decode(spec["bodyBase64"].get<std::string>());
    else
        reply.body = spec.value("body", std::string());
    // The optional members are set only when the key is there, because their mere presence changes
    // how the reply is sent. An explicit null counts as present and throws in get().
    if (spec.contains("streamBytes"))
        reply.streamBytes = spec["streamBytes"].get<uint64_t>();
    if (spec.contains("declaredLength"))
        reply.declaredLength = spec["declaredLength"].get<uint64_t>();
    reply.stallHead = spec.value("stallHead", false);
    if (spec.contains("stallAfterBytes"))
        reply.stallAfterBytes = spec["stallAfterBytes"].get<uint64_t>();
    return {spec.value("route", std::string()), std::move(reply)};
}

void addReply(FakeLibraryApi& fake, const json& spec)
{
    auto [route, reply] = replyFrom(spec);
    if (route.empty())
        fake.script(std::move(reply));
    else
        fake.script(route, std::move(reply));
}

// Builds the JSON for the requests route from the copy that requests() returns, so requests
// arriving meanwhile do not disturb the loop.
json recordOf(const FakeLibraryApi& fake)
{
    json list = json::array();
    for (const auto& request : fake.requests()) {
        json headers = json::array();
        // A list of pairs keeps headers that occur more than once, which a JSON object would
        // merge.
        for (const auto& [name, value] : request.headers)
            headers.push_back({name, value});
        json parts = json::array();
        for (const auto& part : request.parts) {
            parts.push_back({{"name", part.name},
                             {"filename", part.filename},
                             {"contentType", part.contentType},
                             {"size", part.content.size()},
                             {"contentBase64", base64Encode(part.content)}});
        }
        json entry = {{"method", request.method},
                      {"target", request.path},
                      {"headers", headers},
                      {"bodyBase64", base64Encode(request.body)},
                      {"parts", parts}};
        // The readable form is null when the bytes are not UTF-8, since dumping the answer would
        // throw on them; bodyBase64 carries the exact bytes in either case.
        entry["body"] = validUtf8(request.body) ? json(request.body) : json(nullptr);
        list.push_back(std::move(entry));
    }
    return list;
}

// A signal handler receives nothing but the signal number, so it reaches the control server in
// main through this pointer.
httplib::Server* gControl = nullptr;

void onSignal(int)
{
    if (gControl != nullptr)
        gControl->stop();
}

} // namespace

// Returns 2 for unusable arguments or a bad script, 1 when no control port can be had and 0 after
// a normal stop.
int main(int argc, char** argv)
{
    std::string cert, key, scriptPath;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The test on argc keeps argv[++i] within the arguments. An option given last, without its
        // value, therefore falls through to the instance names.
        if (arg == "--cert" && i + 1 < argc)
            cert = argv[++i];
        else if (arg == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (arg == "--script" && i + 1 < argc)
            scriptPath = argv[++i];
        else
            names.push_back(arg);
    }
    if (names.empty())
        names = {"api", "web"};

    std::map<std::string, std::unique_ptr<FakeLibraryApi>> fakes;
    for (const std::string& spec : names) {
        // "api:tls" splits into "api" and "tls". Without a colon, find gives npos and substr
        // returns the whole argument; a suffix other than "tls" leaves the instance on plain http.
        const auto colon = spec.find(':');
        const std::string name = spec.substr(0, colon);
        const bool tls = colon != std::string::npos && spec.substr(colon + 1) == "tls";
        if (tls && (cert.empty() || key.empty())) {
            std::cerr << "maker_api_fake: " << name << ":tls needs --cert and --key\n";
            return 2;
        }
        // A name given twice keeps the later fake, as the assignment destroys the earlier one.
        fakes[name] = tls ? std::make_unique<FakeLibraryApi>(cert, key) : std::make_unique<FakeLibraryApi>();
    }

    // The script is loaded before the addresses are printed, so a caller that learns them from
    // that line finds its replies already queued.
    if (!scriptPath.empty()) {
        std::ifstream in(scriptPath);
        std::stringstream text;
        // A file that cannot be opened leaves the text empty, which the parser rejects, so it ends
        // as a bad script as well.
        text << in.rdbuf();
        try {
            const json script = json::parse(text.str());
            for (const auto& [name, instance] : script.items()) {
                auto found = fakes.find(name);
                if (found == fakes.end())
                    throw std::runtime_error("the script names an unknown instance " + name);
                if (instance.contains("token") && instance["token"].is_string())
                    found->second->expectToken(instance["token"].get<std::string>());
                for (const json& reply : instance.value("replies", json::array()))
                    addReply(*found->second, reply);
            }
        } catch (const std::exception& error) {
            std::cerr << "maker_api_fake: bad script: " << error.what() << "\n";
            return 2;
        }
    }

    httplib::Server control;
    gControl = &control;
    // The handlers' patterns capture the name as group 1. The pointer is borrowed from the map,
    // which outlives the control server because it is declared before it.
    auto instance = [&fakes](const httplib::Request& request) -> FakeLibraryApi* {
        auto found = fakes.find(request.matches[1].str());
        return found == fakes.end() ? nullptr : found->second.get();
    };
    auto fail = [](httplib::Response& response, int status, const std::string& text) {
        response.status = status;
        response.set_content(json{{"error", text}}.dump(), "application/json");
    };
    auto ok = [](httplib::Response& response, const json& value) {
        response.set_content(value.dump(), "application/json");
    };
    control.Post(R"(/instances/([^/]+)/replies)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        try {
            const json spec = json::parse(request.body);
            // An array is queued reply by reply, so the ones ahead of a malformed reply stay
            // queued even though the answer is 400.
            if (spec.is_array()) {
                for (const json& reply : spec)
                    addReply(*fake, reply);
            } else {
                addReply(*fake, spec);
            }
            ok(response, json::object());
        } catch (const std::exception& error) {
            fail(response, 400, error.what());
        }
    });
    control.Post(R"(/instances/([^/]+)/token)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        try {
            const json spec = json::parse(request.body);
            const json& token = spec.at("token");
            // A value that is not a string clears the token, but a missing member makes at() throw
            // and gives 400, so leaving it out does not clear anything by accident.
            fake->expectToken(token.is_string() ? std::optional<std::string>(token.get<std::string>()) : std::nullopt);
            ok(response, json::object());
        } catch (const std::exception& error) {
            fail(response, 400, error.what());
        }
    });
    control.Post(R"(/instances/([^/]+)/release)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        fake->release();
        ok(response, json::object());
    });
    control.Post(R"(/instances/([^/]+)/reset)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        fake->reset();
        ok(response, json::object());
    });
    control.Get(R"(/instances/([^/]+)/requests)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        ok(response, recordOf(*fake));
    });
    control.Get(R"(/instances/([^/]+)/streamed)", [&](const httplib::Request& request, httplib::Response& response) {
        FakeLibraryApi* fake = instance(request);
        if (fake == nullptr)
            return fail(response, 404, "unknown instance");
        ok(response, json{{"bytes", fake->streamedBytes()}});
    });
    control.Post("/stop", [&](const httplib::Request&, httplib::Response& response) {
        // The answer is filled in first; stop() then makes listen_after_bind() return, which lets
        // main go on to its end.
        ok(response, json::object());
        control.stop();
    });

    // Binding apart from listening makes the port known, and so printable, before the call that
    // blocks.
    const int port = control.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "maker_api_fake: no control port\n";
        return 1;
    }
    json hello = {{"control", "http://127.0.0.1:" + std::to_string(port)}, {"instances", json::object()}};
    for (const auto& [name, fake] : fakes)
        hello["instances"][name] = fake->baseAddress();
    // endl flushes, which matters when standard output is a pipe: the line would otherwise sit in
    // the buffer while the reader waits for it.
    std::cout << hello.dump() << std::endl;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    control.listen_after_bind();
    // Answers still held by a stall are let go before the fakes are destroyed at the end of main.
    for (auto& [name, fake] : fakes)
        fake->release();
    return 0;
}
