/*
 * Finds the account token for one command. A non-blank environment variable wins; otherwise the
 * secret store is asked, or the replacement lookup when one is set. What is found goes through
 * checked, which trims and validates it, and the outcome is either an AccessToken or a message for
 * the user. The replacement lookup is shared between threads and guarded by a mutex.
 */
#include "AccessToken.h"

#include "service_address/ServiceAddress.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <mutex>

namespace tessarine::services {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

std::string trimmedAscii(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kAsciiSpace);
    return std::string(text.substr(first, last - first + 1));
}

void wipe(std::string& text) {
    // clear alone would leave the characters in memory, and a plain memset before it could be
    // optimised away; sodium_memzero is not.
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

// Items stored with `secret-tool store --label=... application
// com.tonewarden.tessarine-desktop kind access-token` match this schema.
const SecretSchema* tokenSchema() {
    // The flag leaves the schema's name out of the match, so the application and kind attributes
    // alone decide.
    static const SecretSchema schema = {
        "com.tonewarden.tessarine-desktop.AccessToken",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::optional<std::string> systemSecretStore() {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "application",
                                               "com.tonewarden.tessarine-desktop", "kind", "access-token", nullptr);
    if (error != nullptr) g_error_free(error);  // its text is not shown: one sign-in message serves
    if (found == nullptr) return std::nullopt;
    std::string token(found);
    secret_password_free(found);
    return token;
}

std::mutex& lookupMutex() {
    static std::mutex mutex;
    return mutex;
}

SecretStoreLookup& lookupOverride() {
    static SecretStoreLookup lookup;
    return lookup;
}

std::optional<std::string> lookUpSecretStore() {
    SecretStoreLookup lookup;
    {
        std::lock_guard<std::mutex> lock(lookupMutex());
        // Copied under the lock and called after its release, so a slow lookup does not hold up
        // setSecretStoreLookupForTesting.
        lookup = lookupOverride();
    }
    if (lookup) return lookup();
    if (!sessionBusAvailable()) return std::nullopt;
    return systemSecretStore();
}

// Surrounding whitespace is forgiven, inner whitespace is not: a trailing newline is dropped, but
// a space in the middle makes the token malformed.
AccessTokenResult checked(std::string token) {
    std::string trimmed = trimmedAscii(token);
    wipe(token);
    if (!isWellFormedAccessToken(trimmed)) {
        wipe(trimmed);
        return std::string(kMalformedTokenMessage);
    }
    return AccessToken(std::move(trimmed));
}

AccessTokenResult fromStore(std::optional<std::string> stored) {
    // A blank stored value counts as signed out, not as malformed.
    if (!stored || trimmedAscii(*stored).empty()) {
        if (stored) wipe(*stored);
        return std::string(kSignInMessage);
    }
    return checked(std::move(*stored));
}

std::optional<std::string> environmentToken() {
    const char* value = std::getenv(common::kAccessTokenVariable);
    if (value == nullptr || trimmedAscii(value).empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Copies and then wipes, because moving a std::string may leave the characters of a short one
// behind in the source.
AccessToken::AccessToken(AccessToken&& other) noexcept : text_(other.text_) { wipe(other.text_); }

AccessToken& AccessToken::operator=(AccessToken&& other) noexcept {
    // Without this test, assigning an object to itself would wipe its token.
    if (this != &other) {
        wipe(text_);
        text_ = other.text_;
        wipe(other.text_);
    }
    return *this;
}

AccessToken::~AccessToken() { wipe(text_); }

bool isWellFormedAccessToken(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

bool sessionBusAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    // With no address set, a socket named bus in the runtime folder counts as a session bus. Its
    // presence is checked without connecting to it.
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void setSecretStoreLookupForTesting(SecretStoreLookup lookup) {
    std::lock_guard<std::mutex> lock(lookupMutex());
    lookupOverride() = std::move(lookup);
}

AccessTokenResult readAccessTokenBlocking() {
    // A malformed variable ends the call with its message; the store is not tried as a fallback.
    if (auto token = environmentToken()) return checked(std::move(*token));
    return fromStore(lookUpSecretStore());
}

AccessTokenResult obtainAccessToken(platform::TaskPools& pools) {
    if (auto token = environmentToken()) return checked(std::move(*token));
    try {
        // Only the store lookup goes to the pool, so a token from the environment needs no pool
        // work. A standard exception on this path is answered with the closing message instead of
        // leaving the function.
        return fromStore(pools.runBlocking([] { return lookUpSecretStore(); }));
    } catch (const std::exception&) {
        return std::string(kAccountClosingMessage);
    }
}

}  // namespace tessarine::services
