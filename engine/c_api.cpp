// The flat C interface: each function forwards to one member of the global
// engine, and no exception crosses this boundary.
#include "tessarine_engine.h"

#include "base/CBoundary.h"
#include "rack/SpaceImpulseResponses.h"
#include "TessarineAudioEngine.h"
#include "playback/StandaloneExports.h"

#include <cstring>

using tessarine::guarded;

extern "C" {

// Scales the samples in place and hands back the same pointer. A null buffer or a count below 1
// changes nothing. It touches no engine state, so it does not pass the call gate.
float* tessarine_apply_gain(float* samples, int count, float gain)
{
    if (samples != nullptr && count >= 1)
        juce::FloatVectorOperations::multiply(samples, gain, count);
    return samples;
}

// In these exports the first argument of guarded is what the caller gets when the body throws or
// the process is exiting; it differs from export to export, so check each one before changing it.
int tessarine_test_audio(void) { return guarded(1, [] { return tessarine::testAudio(); }); }
// Capturing by reference is enough, since guarded runs the lambda before it returns.
int tessarine_play_wav(const char* path) { return guarded(6, [&] { return tessarine::playWavBlocking(path); }); }

int tessarine_engine_init(void) { return guarded(1, [] { return gAudioEngine.initialise(); }); }
int tessarine_engine_shutdown(void) { return guarded(0, [] { return gAudioEngine.shutdown(); }); }
bool tessarine_engine_is_ready(void)
{
    // The entry must be tested before the engine is touched: && stops at a refused entry, and the
    // caller reads false.
    const tessarine::CallGate::Entry entry;
    return entry.admitted && gAudioEngine.isReady();
}

// Returns -2 with bins unwritten while the engine is not ready; -1 is the value for a body that
// throws.
int tessarine_engine_get_master_spectrum(float* bins, int count)
{
    if (!gAudioEngine.isReady())
        return -2;
    return guarded(-1, [&] { return gAudioEngine.getMasterSpectrumSource().getSpectrum(bins, count); });
}

int tessarine_engine_get_master_pitch(float* outHz)
{
    if (!gAudioEngine.isReady())
        return -2;
    return guarded(-1, [&] { return gAudioEngine.getMasterSpectrumSource().getPitch(outHz); });
}

// One value, -2, covers both an exiting process and an engine that is not ready; neither writes to
// left or right.
int tessarine_engine_get_master_stereo_scope(float* left, float* right, int count)
{
    // Lives until the return expression has been evaluated, so the gate counts this call as under
    // way for the whole of getStereoScope.
    const tessarine::CallGate::Entry entry;
    if (!entry.admitted || !gAudioEngine.isReady())
        return -2;
    return gAudioEngine.getMasterSpectrumSource().getStereoScope(left, right, count);
}

int tessarine_engine_play_wav(const char* path) { return guarded(6, [&] { return gAudioEngine.playWav(path); }); }
int tessarine_engine_stop(void) { return guarded(1, [] { return gAudioEngine.stop(); }); }
int tessarine_engine_silence(void) { return guarded(1, [] { return gAudioEngine.silence(); }); }

// A refused call returns 3 without running the body, so the three outputs keep their old contents;
// read them only after checking the result.
int tessarine_engine_get_playback_telemetry(double* positionSeconds, double* durationSeconds, int* playing)
{
    return guarded(3, [&] { return gAudioEngine.getPlaybackTelemetry(positionSeconds, durationSeconds, playing); });
}

int tessarine_engine_play_cached(int sampleId, float pitchSemitones, float volume)
{
    return guarded(4, [&] { return gAudioEngine.playCached(sampleId, pitchSemitones, volume); });
}

int tessarine_engine_cache_wav(const char* path) { return guarded(-6, [&] { return gAudioEngine.cacheWav(path); }); }

int tessarine_engine_cache_wav_memory(const uint8_t* data, size_t length)
{
    return guarded(-5, [&] { return gAudioEngine.cacheWavMemory(data, length); });
}

int tessarine_engine_cache_wav_trimmed(const char* path, float trimStartMs, float fadeInMs)
{
    return guarded(-5, [&] { return gAudioEngine.cacheWavTrimmed(path, trimStartMs, fadeInMs); });
}

int tessarine_engine_cache_wav_memory_trimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs)
{
    return guarded(-5, [&] { return gAudioEngine.cacheWavMemoryTrimmed(data, length, trimStartMs, fadeInMs); });
}

int tessarine_engine_unload_cached(int sampleId) { return guarded(1, [&] { return gAudioEngine.unloadCached(sampleId); }); }
int tessarine_engine_cached_sample_ids(int* out, int capacity)
{
    return guarded(0, [&] { return gAudioEngine.cachedSampleIds(out, capacity); });
}
int tessarine_engine_clone_cached(int sampleId) { return guarded(-4, [&] { return gAudioEngine.cloneCached(sampleId); }); }
int tessarine_engine_clear_cache(void) { return guarded(1, [] { return gAudioEngine.clearCache(); }); }

int tessarine_engine_export_cached_wav(int sampleId, const char* outputPath)
{
    return guarded(-7, [&] { return gAudioEngine.exportCachedWav(sampleId, outputPath); });
}

// Failure gives 0, so a caller looping over the indexes simply does nothing.
int tessarine_engine_get_space_ir_count(void)
{
    return guarded(0, [] { return (int) tessarineSpaceImpulseResponseNames().size(); });
}

// Sizes include the terminating zero. For a four-letter name, a null buffer or capacity 0 returns
// 5, capacity 4 returns -5 and writes nothing, and capacity 5 copies 5 bytes and returns 5. An
// index out of range or a failure returns 0, which no name can give, as even an empty one has size
// 1.
int tessarine_engine_get_space_ir_name(int index, char* buffer, int capacity)
{
    return guarded(0, [&] {
        // Held by value for the whole body, because the name reference below points into it.
        const auto names = tessarineSpaceImpulseResponseNames();
        // Negative indexes must be refused before the cast to size_t, which would turn them into
        // huge ones.
        if (index < 0 || index >= (int) names.size())
            return 0;
        const auto& name = names[(size_t) index];
        const int size = (int) name.size() + 1;
        if (buffer == nullptr || capacity < 1)
            return size;
        if (capacity < size)
            return -size;
        std::memcpy(buffer, name.c_str(), (size_t) size);
        return size;
    });
}

// If the gate refuses the call, outWorkingSampleId is not written; test for -6 first.
int tessarine_engine_begin_processing_edit_session(int sampleId, int* outWorkingSampleId)
{
    return guarded(-6, [&] { return gAudioEngine.beginProcessingEditSession(sampleId, outWorkingSampleId); });
}
int tessarine_engine_reverse_processing_edit_session(int sessionId)
{
    return guarded(-3, [&] { return gAudioEngine.reverseProcessingEditSession(sessionId); });
}
int tessarine_engine_end_fade_processing_edit_session(int sessionId, float fadeMs)
{
    return guarded(-4, [&] { return gAudioEngine.endFadeProcessingEditSession(sessionId, fadeMs); });
}
int tessarine_engine_crop_processing_edit_session(int sessionId, float startFraction, float endFraction)
{
    return guarded(-4, [&] { return gAudioEngine.cropProcessingEditSession(sessionId, startFraction, endFraction); });
}
int tessarine_engine_undo_processing_edit_session(int sessionId)
{
    return guarded(-4, [&] { return gAudioEngine.undoProcessingEditSession(sessionId); });
}
int tessarine_engine_redo_processing_edit_session(int sessionId)
{
    return guarded(-4, [&] { return gAudioEngine.redoProcessingEditSession(sessionId); });
}
// The failure value here is positive, unlike the negative ones of the other session calls, so a
// test for a result below zero would miss it.
int tessarine_engine_end_processing_edit_session(int sessionId)
{
    return guarded(1, [&] { return gAudioEngine.endProcessingEditSession(sessionId); });
}

} // extern "C"
