#pragma once
// The base of every output: its session and its connections.

#include "platform/capture/CaptureConnection.h"
#include "platform/capture/CaptureTypes.h"

#include <memory>
#include <mutex>
#include <vector>

namespace capture {

class CaptureSession;

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput() = default;
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    std::vector<CaptureConnectionPtr> connections() const;
    /// The connection for `type`, or null (no input, or the input does not offer it).
    CaptureConnectionPtr connection(MediaType type) const;
    /// The session the output was added to, or null.
    CaptureSession* session() const;

    /// The media the output takes from an input.
    virtual std::vector<MediaType> acceptedMediaTypes() const = 0;

protected:
    CaptureOutput() = default;
    /// The session calls these while it (re)builds connections.
    virtual void connectionsChanged() {}

private:
    friend class CaptureSession;
    void setSession(CaptureSession* session);
    void setConnections(std::vector<CaptureConnectionPtr> connections);

    mutable std::mutex baseMutex_;
    CaptureSession* session_ = nullptr;
    std::vector<CaptureConnectionPtr> connections_;
};

using CaptureOutputPtr = std::shared_ptr<CaptureOutput>;

} // namespace capture
