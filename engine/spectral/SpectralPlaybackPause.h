#pragma once

// The pause around a change of a spectral session's working copy, as a scope:
// whatever the change does, also when it throws, the device goes on with the
// working copy and never reads held audio that has been freed.
#include "TessarineAudioEngine.h"

#include <cstdint>
#include <vector>

class SpectralPlaybackPause {
public:
    // `held` is what the device hears of the region meanwhile (its audio
    // before or after the change, channel-major); it must outlive the pause.
    SpectralPlaybackPause(TessarineAudioEngine& engine, CqtSpectralSession& session, int64_t start, int64_t end,
                          const std::vector<float>* held = nullptr)
        : engine(engine), session(session)
    {
        engine.pauseSpectralPlaybackLocked(session, memo, start, end, held);
    }
    ~SpectralPlaybackPause() { resume(); }
    SpectralPlaybackPause(const SpectralPlaybackPause&) = delete;
    SpectralPlaybackPause& operator=(const SpectralPlaybackPause&) = delete;

    // The change is done: the device plays it from here on.
    void resume() noexcept
    {
        if (resumed)
            return;
        resumed = true;
        try {
            engine.resumeSpectralPlaybackLocked(session, memo);
        } catch (...) {
            // A stopped preview that cannot be built again stays stopped.
        }
    }

private:
    TessarineAudioEngine& engine;
    CqtSpectralSession& session;
    TessarineAudioEngine::SpectralPlaybackMemo memo;
    bool resumed = false;
};
