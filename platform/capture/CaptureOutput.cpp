/*
 * Guards an output's session pointer and connection list with one mutex; getters hand out copies,
 * so callers can use them without the lock.
 */
#include "platform/capture/CaptureOutput.h"

namespace capture {

std::vector<CaptureConnectionPtr> CaptureOutput::connections() const {
    std::lock_guard lock(baseMutex_);
    return connections_;
}

CaptureConnectionPtr CaptureOutput::connection(MediaType type) const {
    std::lock_guard lock(baseMutex_);
    for (auto& c : connections_)
        if (c->mediaType() == type) return c;
    return nullptr;
}

CaptureSession* CaptureOutput::session() const {
    std::lock_guard lock(baseMutex_);
    return session_;
}

void CaptureOutput::setSession(CaptureSession* session) {
    std::lock_guard lock(baseMutex_);
    session_ = session;
}

void CaptureOutput::setConnections(std::vector<CaptureConnectionPtr> connections) {
    {
        std::lock_guard lock(baseMutex_);
        connections_ = std::move(connections);
    }
    // Called after the lock is released: an override that calls connections() would otherwise lock
    // the non-recursive mutex twice.
    connectionsChanged();
}

} // namespace capture
