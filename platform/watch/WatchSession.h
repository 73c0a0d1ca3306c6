#pragma once
// The watch session: a paired remote's messages in, the application context
// out, over a Unix socket of the user's own:
// $XDG_RUNTIME_DIR/vantorelle/watch.sock (folder 0700, socket 0600; without
// a runtime folder of the user's own, "vantorelle-<uid>" in the temporary
// folder, and when another user made that first, vantorelle/runtime in the
// user's cache folder). A folder that is not ours, not 0700 or a symbolic link is refused
// with one line and the link stays off. Peers of another user (SO_PEERCRED) are closed; at
// most eight peers at a time.
//
// Frames: a 4-byte big-endian length, then one JSON object (at most 64 KiB,
// nesting at most 16). In: {"message":{...},"replyID":n}; a message without
// a replyID is dropped. Out: {"replyID":n,"reply":{...}} and
// {"applicationContext":{...}}. The watch app counts as installed while a
// peer is connected; a new peer gets the latest context at once. Bad JSON or
// shape: the frame is dropped with one line; an oversized frame, or one
// stalled 5 s midway, closes the peer with one line.
//
// Threads: the socket is served on a thread of its own; the delegate is
// called on the session's serial queue; every operation may be called from
// any thread.

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace watch {

// A peer that sends nothing for this long is closed, so a listener that
// wants to hear the program for longer has to speak within it.
constexpr std::chrono::seconds kQuietPeerLimit{30};

class WatchSession;

enum class ActivationState { notActivated, inactive, activated };

class WatchSessionDelegate {
public:
    using ReplyHandler = std::function<void(const foundation::Dictionary& reply)>;
    virtual ~WatchSessionDelegate() = default;
    /// A message that came with a reply handler; the reply must be called once.
    virtual void sessionDidReceiveMessage(WatchSession& session, const foundation::Dictionary& message,
                                          ReplyHandler reply) = 0;
    virtual void activationDidComplete(WatchSession& session, ActivationState state,
                                       const std::optional<std::string>& error) {}
    virtual void sessionDidBecomeInactive(WatchSession& session) {}
    /// The listener went away; activate again to come back.
    virtual void sessionDidDeactivate(WatchSession& session) {}
};

class WatchSession {
public:
    /// Sessions are supported wherever Unix sockets are.
    static bool isSupported() { return true; }
    /// The program's session (made on first use, not activated).
    static std::shared_ptr<WatchSession> defaultSession();
    /// Replaces the default session (tests).
    static void setDefaultSession(std::shared_ptr<WatchSession> session);

    /// The socket's place: <runtime>/vantorelle/watch.sock (the user's private
    /// runtime folder), else <temp>/vantorelle-<uid>/watch.sock when that
    /// folder is (or can be made) ours and private, else
    /// <cache>/vantorelle/runtime/watch.sock. `note` gets one line saying why
    /// a folder set or looked for was not taken, or empty when all went as
    /// usual. Never throws.
    static std::filesystem::path defaultSocketPath(std::string* note = nullptr);
    /// Checks (or makes) the folder: ours, 0700, not a link. Empty on
    /// success, else the one-line reason.
    static std::string checkPrivateFolder(const std::filesystem::path& folder);

    explicit WatchSession(std::filesystem::path socketPath = defaultSocketPath());
    virtual ~WatchSession();
    WatchSession(const WatchSession&) = delete;
    WatchSession& operator=(const WatchSession&) = delete;

    void setDelegate(std::weak_ptr<WatchSessionDelegate> delegate);
    std::shared_ptr<WatchSessionDelegate> delegate() const;

    /// Starts listening (again after a deactivation); the delegate hears
    /// activationDidComplete.
    virtual void activate();
    /// Stops listening and removes the socket.
    virtual void invalidate();
    ActivationState activationState() const;

    /// True while a peer is connected.
    virtual bool isWatchAppInstalled() const;
    /// Keeps the context and sends it to every peer. False, with the reason
    /// in `error`, when a peer's write failed or the session is not active.
    virtual bool updateApplicationContext(const foundation::Dictionary& context,
                                          std::string* error = nullptr);
    foundation::Dictionary applicationContext() const;

    const std::filesystem::path& socketPath() const { return socketPath_; }

    struct Impl;

private:
    const std::filesystem::path socketPath_;
    std::shared_ptr<Impl> impl_;
};

} // namespace watch
