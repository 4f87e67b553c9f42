// The services against the maker fake on loopback: the API host setting
// points at the fake and the token comes from the environment.
#pragma once

#include "FakeLibraryApi.h"
#include "Result.h"
#include "desktop/renders/RenderTestSupport.h"
#include "platform/RenderFolder.h"
#include "platform/TaskPools.h"
#include "services/AccessToken.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing_support {

// The same text goes into the environment in SetUp() and is what a test looks for in recorded
// traffic, so the two cannot drift apart.
inline constexpr const char* kTestToken = "test-token-7f3a";

// On success it gives the fixed text "(accepted)", so a test that expects a certain message fails
// with a readable difference instead of reading the error of a result that holds a value.
template <typename T>
std::string errorOf(const storage::Result<T>& result) {
    return result ? "(accepted)" : result.error();
}

// The span borrows the string's bytes without copying them, so the string must outlive it. A
// temporary passed here lasts until the end of the calling expression and no longer.
inline std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An absent header gives "(none)", which keeps it apart from one that was sent empty.
inline std::string header(const fakes::RecordedRequest& request, const std::string& name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "(none)" : found->second;
}

inline std::string fromBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // Base64 text is longer than what it decodes to, so a buffer of the text's own size is enough:
    // "Zm9v" takes 4 bytes here and sets length to 3. With no ignore list and no end pointer, a
    // stray or trailing character makes the whole decode fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return "(not Base64)";
    out.resize(length);
    return out;
}

// A minimal WAV of `frames` 16-bit mono frames at 48 kHz.
inline std::string smallWav(std::size_t frames = 480, std::int32_t level = 8000) {
    // The default 480 frames last 10 ms, with the same level in every frame.
    return wavBytes({.rate = 48000}, intSamples(std::vector<std::int32_t>(frames, level), 2));
}

inline std::vector<std::string> renderFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(platform::renderFolder()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to let a test compare them
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A derived fixture calls this SetUp() first and may then call point() again to put its own fake
// in place; its TearDown() ends by calling this one.
class MakerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        point(std::make_unique<fakes::FakeLibraryApi>());
        setenv("TESSARINE_ACCESS_TOKEN", kTestToken, 1);
        // Entries left by an earlier test would otherwise appear in renderFolderNames().
        for (const auto& entry : std::filesystem::directory_iterator(platform::renderFolder()))
            std::filesystem::remove_all(entry.path());
    }
    void TearDown() override {
        // The lookup set by signOut() is shared by the whole process, so it is cleared here or the
        // next test would inherit it.
        services::setSecretStoreLookupForTesting({});
        pools.stop();
    }
    // The fake repeats its last reply, so each scripted reply starts afresh.
    void reply(int status, std::string body, httplib::Headers headers = {}) {
        maker->reset();
        maker->script({status, std::move(headers), std::move(body), std::nullopt, std::nullopt});
    }
    void replyStreamed(std::uint64_t bytes, std::optional<std::uint64_t> declared = std::nullopt) {
        maker->reset();
        maker->script({200, {}, "", bytes, declared});
    }
    void point(std::unique_ptr<fakes::FakeLibraryApi> fake) {
        maker = std::move(fake);
        // The setting has to follow every change of fake, because replacing the pointer destroys
        // the old fake and its address with it.
        setenv("TESSARINE_MAKER_API_BASE", maker->baseAddress().c_str(), 1);
    }
    // No token anywhere: a command that reads one fails with the sign-in message.
    void signOut() {
        unsetenv("TESSARINE_ACCESS_TOKEN");
        // Clearing the variable alone would let the lookup fall through to the machine's real
        // secret store, so the store is made to answer that it holds nothing.
        services::setSecretStoreLookupForTesting([] { return std::optional<std::string>(); });
    }
    std::size_t requestCount() const { return maker->requests().size(); }
    fakes::RecordedRequest lastRequest() const {
        auto all = maker->requests();
        // EXPECT is used because ASSERT cannot return from a function that gives a value; an empty
        // request is returned so that the test can go on.
        EXPECT_FALSE(all.empty()) << "a request was sent";
        return all.empty() ? fakes::RecordedRequest{} : all.back();
    }

    std::unique_ptr<fakes::FakeLibraryApi> maker;
    platform::TaskPools pools = platform::TaskPools::createDefault();
};

}  // namespace tessarine::testing_support
