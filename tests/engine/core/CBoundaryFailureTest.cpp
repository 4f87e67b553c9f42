// What the C exports answer when their body fails unexpectedly, through the
// real engine on the JACK dummy device. This binary refuses, on the test's
// own thread and only while a Refusal lives, allocations from a size on, or
// the next mutex lock.
#include "support/EngineFixture.h"
#include "support/RefusingOperatorNew.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <new>
#include <pthread.h>
#include <string>

namespace {

thread_local size_t gRefusedFrom = 0; // 0: every allocation goes through
thread_local bool gRefuseNextLock = false;

bool refused(size_t size) { return gRefusedFrom != 0 && size >= gRefusedFrom; }

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOUNDARY_FAILURE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(BOUNDARY_FAILURE_ASAN)
// The sanitizer owns malloc: JUCE's buffers, which come from malloc, cannot be refused there.
#define BOUNDARY_FAILURE_REFUSES_MALLOC 0
#else
#define BOUNDARY_FAILURE_REFUSES_MALLOC 1
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) { return refused(size) ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size)
{
    return count != 0 && refused(count * size) ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) { return refused(size) ? nullptr : __libc_realloc(pointer, size); }
}
#endif

bool refuseAllocation(std::size_t size) { return refused(size); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using Lock = int (*)(pthread_mutex_t*);
    static Lock real = nullptr;
    if (real == nullptr)
        real = (Lock) dlsym(RTLD_NEXT, "pthread_mutex_lock");
    if (gRefuseNextLock) {
        gRefuseNextLock = false;
        return EAGAIN;
    }
    return real(mutex);
}

namespace {

using tessarine::testing::ReadyEngine;

enum class Failure { allocationsFrom256KiB, everyAllocation, nextLock };

// Refuses what `failure` names on this thread for the scope's life.
struct Refusal {
    explicit Refusal(Failure failure)
    {
        if (failure == Failure::nextLock)
            gRefuseNextLock = true;
        else
            gRefusedFrom = failure == Failure::everyAllocation ? 1 : 256 * 1024;
    }
    ~Refusal()
    {
        gRefusedFrom = 0;
        gRefuseNextLock = false;
    }
};

// 2 s of a stereo tone at 48 kHz from sox: 768,000 bytes of samples once decoded.
std::string soxTone()
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("c-boundary-tone.wav");
    juce::ChildProcess sox;
    const juce::StringArray command{"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.getFullPathName(),
                                    "synth", "2", "sine", "440", "vol", "0.3"};
    EXPECT_TRUE(sox.start(command)) << "sox is one of the project's Debian packages";
    sox.waitForProcessToFinish(30000);
    EXPECT_EQ(sox.getExitCode(), 0u);
    return file.getFullPathName().toStdString();
}

class CBoundaryFailure : public ReadyEngine {};

} // namespace

// Each export's unexpected failure has a code of its own, never one that
// means success or another cause; the engine works on afterwards.
TEST_F(CBoundaryFailure, EachExportAnswersItsOwnCodeForAnUnexpectedFailure)
{
    const std::string tone = soxTone();
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, 4800);
        buffer->clear();
        id = gAudioEngine.insertCachedSampleLocked(std::move(buffer), 48000.0, "boundary test");
    }
    struct Case {
        const char* what;
        Failure failure;
        std::function<int()> call;
        int unexpected; // the export's code for it
        int otherwise;  // what the call answers without the failure
        bool needsMalloc;
    };
    const Case cases[] = {
        {"play_wav out of memory for the file's samples: reading failed", Failure::allocationsFrom256KiB,
         [&] { return tessarine_play_wav(tone.c_str()); }, 4, 0, true},
        {"play_cached", Failure::everyAllocation, [&] { return tessarine_engine_play_cached(id, 0.0f, 100.0f); }, 4, 0,
         false},
        {"play_cached_with_processing", Failure::everyAllocation,
         [&] { return tessarine_engine_play_cached_with_processing(id, R"({"spaceEnabled": false})", 100.0f, 1); }, 7,
         0, false},
        {"clear_cache", Failure::nextLock, [] { return tessarine_engine_clear_cache(); }, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsMalloc && !BOUNDARY_FAILURE_REFUSES_MALLOC)
            continue;
        int answer = -1000;
        {
            const Refusal refusal(c.failure);
            answer = c.call();
        }
        EXPECT_EQ(answer, c.unexpected);
        EXPECT_EQ(c.call(), c.otherwise);
    }
}
