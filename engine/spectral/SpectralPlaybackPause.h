#pragma once

// The pause around a change of a spectral session's working copy, as a scope:
// whatever the change does, also when it throws, the device goes on with the
// working copy and never reads held audio that has been freed.
#include "spectral/SpectralSessions.h"

#include <cstdint>
#include <vector>

class SpectralPlaybackPause {
public:
    // `held` is what the device hears of the region meanwhile (its audio
    // before or after the change, channel-major); it must outlive the pause.
    SpectralPlaybackPause(tessarine::SpectralSessions& sessions, CqtSpectralSession& session, int64_t start,
                          int64_t end, const std::vector<float>* held = nullptr)
        : sessions(sessions), session(session)
    {
        sessions.pauseSpectralPlaybackLocked(session, memo, start, end, held);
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
            sessions.resumeSpectralPlaybackLocked(session, memo);
        } catch (...) {
            // A stopped preview that cannot be built again stays stopped.
        }
    }

private:
    tessarine::SpectralSessions& sessions;
    CqtSpectralSession& session;
    tessarine::SpectralSessions::SpectralPlaybackMemo memo;
    bool resumed = false;
};
