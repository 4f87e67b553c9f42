#pragma once

#include "spectral/CqtSpectralSession.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

// The open spectral sessions by id. Used only under the engine's main mutex.
// Ids count up from 1 and are never reused, not even after a clear. A step
// that works on a session without the mutex shares it, so a close or a clear
// meanwhile never frees what that step still reads.
class SpectralSessionTable {
public:
    CqtSpectralSession* find(int sessionId)
    {
        const auto it = sessions.find(sessionId);
        return it == sessions.end() ? nullptr : it->second.get();
    }
    const CqtSpectralSession* find(int sessionId) const
    {
        const auto it = sessions.find(sessionId);
        return it == sessions.end() ? nullptr : it->second.get();
    }
    std::shared_ptr<CqtSpectralSession> share(int sessionId) const
    {
        const auto it = sessions.find(sessionId);
        return it == sessions.end() ? nullptr : it->second;
    }
    // Takes the session under the next id and returns that id.
    int insert(std::unique_ptr<CqtSpectralSession> session)
    {
        const int sessionId = nextId;
        sessions[sessionId] = std::move(session);
        ++nextId;
        return sessionId;
    }
    bool erase(int sessionId) { return sessions.erase(sessionId) != 0; }
    void clear()
    {
        for (const auto& entry : sessions)
            entry.second->stepProgress->abandon = true;
        sessions.clear();
    }
    // f(id, session) for every open session, in no set order.
    template <typename F>
    void each(F&& f) const
    {
        for (const auto& [sessionId, session] : sessions)
            if (session != nullptr)
                f(sessionId, *session);
    }

private:
    std::unordered_map<int, std::shared_ptr<CqtSpectralSession>> sessions;
    int32_t nextId = 1;
};
