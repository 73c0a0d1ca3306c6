/*
 * Serves the watch link on a Unix socket. activate() makes the socket and starts one thread, which
 * runs serve(): it polls the listener, the peers and a wake pipe, accepts connections, and turns
 * received bytes into messages. Messages go to the delegate through a serial queue; a reply comes
 * back through a Ticket into the peer's output, and the wake pipe makes the thread send it. Impl's
 * mutex guards what the thread and the callers share. stop() ends the thread before the
 * descriptors are closed.
 */
#include "platform/watch/WatchSession.h"

#include "platform/foundation/UserFolders.h"
#include "platform/watch/internal/WatchPeers.h"
#include "platform/watch/WatchFrames.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace watch {

namespace {

using internal::kMaxPeers;
// How long a peer's buffer may keep ending in an unfinished frame before the peer is closed.
constexpr auto kStallLimit = std::chrono::seconds(5);
// A peer that has sent nothing for this long is closed.
constexpr auto kIdleLimit = kQuietPeerLimit;
// Messages of one peer handed on and not yet answered; past this its
// socket is not read until one is answered.
constexpr int kMaxInFlight = 4;
// Replies and contexts waiting for a peer that reads slowly; past this it is closed.
constexpr std::size_t kMaxQueuedOut = 256 * 1024;
// Lines about one peer's bad frames; after that they are dropped without one.
constexpr int kMaxBadFrameLines = 16;
// Connections not yet taken: under a flood of them a remote's waits behind
// no more than these (a longer queue only makes it wait longer).
constexpr int kListenBacklog = 16;
// Under a flood of newcomers, the line about making room is said at most
// this often, with how many were closed meanwhile.
constexpr auto kRoomLineInterval = std::chrono::seconds(1);

void line(const std::string& text) {
    std::fprintf(stderr, "vantorelle: watch link: %s\n", text.c_str());
}

// Function-local statics are made at first use, so the default session does not depend on the
// order in which files are initialised.
std::mutex& defaultMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<WatchSession>& defaultStorage() {
    static std::shared_ptr<WatchSession> session;
    return session;
}

} // namespace

// The state behind a session, shared with its thread and with queued blocks, so it can outlive the
// WatchSession. Names ending in Locked need `mutex` held by the caller.
struct WatchSession::Impl {
    using Clock = internal::Clock;
    using Peer = internal::Peer;

    // A plain pointer, cleared under the mutex by the session's destructor; queued blocks look at
    // it before they call the delegate.
    WatchSession* owner = nullptr;
    // Recursive: a ticket dropped while the server holds it gives its place back.
    mutable std::recursive_mutex mutex;
    std::weak_ptr<WatchSessionDelegate> delegate;
    foundation::Dictionary context;
    bool hasContext = false;
    ActivationState state = ActivationState::notActivated;
    std::vector<Peer> peers;
    // Peers are named by number between locks: erasing one moves the others in the vector, and the
    // system reuses descriptors, while these numbers are not given twice.
    std::uint64_t nextPeerID = 1;
    std::optional<Clock::time_point> roomLineSaid;
    int closedForRoomUnsaid = 0;
    // Owns the text whose pointer roomLineLocked() hands out.
    std::string roomLine;
    int listenFd = -1;
    // The read end is polled by the server; wakeServer() writes to the other. Both are -1 while
    // there is no pipe.
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    dispatch::QueuePtr queue = dispatch::makeSerialQueue("vantorelle.watch-session");
    // Keeps the owner's impl alive for blocks still queued.
    std::weak_ptr<Impl> self;

    // One message handed on: answered, or dropped unanswered, exactly once.
    struct Ticket {
        // Weak, so a reply kept by the delegate does not hold the link's state; one given after
        // that state is gone does nothing.
        std::weak_ptr<Impl> impl;
        std::uint64_t peerID;
        std::atomic<bool> done{false};
        void finish(const std::string* frame) {
            // The first caller wins, even from two threads: a second reply, or the destructor
            // after a reply, must not lower inFlight again.
            if (done.exchange(true)) return;
            if (auto i = impl.lock()) i->answered(peerID, frame);
        }
        // Runs when the last copy of the reply function goes, also when notify() found no
        // delegate: the peer gets its place back without an answer.
        ~Ticket() { finish(nullptr); }
    };

    // Called with `mutex` held.
    void wakeServer() {
        if (wake[1] < 0) return;
        const char c = 1;
        // The result does not matter: if the pipe is full, a byte is already waiting to wake the
        // server.
        [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
    }

    std::vector<Peer>::iterator findLocked(std::uint64_t peerID) {
        return std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.id == peerID; });
    }

    /// Queues bytes for a peer; false (and the peer closed) when it has let
    /// too much wait.
    bool queueLocked(std::vector<Peer>::iterator it, const std::string& frame) {
        // 250 KiB waiting and a frame of 8 KiB make 258, over the limit of 256. The peer is erased
        // then, so after false the iterator must not be used.
        if (it->out.size() + frame.size() > kMaxQueuedOut) {
            closePeerLocked(it, "a peer stopped reading; closed");
            return false;
        }
        it->out += frame;
        return true;
    }

    void answered(std::uint64_t peerID, const std::string* frame) {
        {
            std::lock_guard lock(mutex);
            auto it = findLocked(peerID);
            // The peer may have gone while the delegate was working; its answer is dropped.
            if (it == peers.end()) return;
            // Lowered before queueing, which may erase the peer.
            --it->inFlight;
            if (frame && queueLocked(it, *frame)) it->replyQueued = true;
            // The server may be waiting with an old poll set, in which this peer is neither
            // written to nor, at the limit, read from.
            wakeServer();
        }
    }

    void closePeerLocked(std::vector<Peer>::iterator it, const char* why) {
        if (why) line(why);
        ::close(it->fd);
        peers.erase(it);
    }

    // Calls the delegate later on the serial queue, in the order of the events. The mutex is
    // released before the call, so the delegate can use the session without holding up the server.
    // Without a delegate, or with the owner gone, the event is dropped.
    void notify(std::function<void(WatchSessionDelegate&, WatchSession&)> call) {
        queue->async([weak = self, call = std::move(call)] {
            auto impl = weak.lock();
            if (!impl) return;
            std::shared_ptr<WatchSessionDelegate> d;
            WatchSession* owner = nullptr;
            {
                // The owner is cleared under the lock when the session goes.
                std::lock_guard lock(impl->mutex);
                d = impl->delegate.lock();
                owner = impl->owner;
            }
            if (d && owner) call(*d, *owner);
        });
    }

    /// The line for one peer closed to make room, or none while one was said
    /// within the interval.
    const char* roomLineLocked(Clock::time_point now) {
        // Closings at 0, 0.3, 0.6 and 1.2 s give a line at 0 s, two counted in silence, and at 1.2
        // s a line with "and 2 more".
        if (roomLineSaid && now - *roomLineSaid < kRoomLineInterval) {
            ++closedForRoomUnsaid;
            return nullptr;
        }
        roomLineSaid = now;
        roomLine = "eight peers are connected; closed one to make room";
        if (closedForRoomUnsaid > 0)
            roomLine += " (and " + std::to_string(closedForRoomUnsaid) + " more since the last such line)";
        closedForRoomUnsaid = 0;
        return roomLine.c_str();
    }

    void acceptAll() {
        for (;;) {
            // The listener does not block, so the loop takes what is waiting and ends when accept4
            // has nothing more.
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            ucred cred{};
            socklen_t length = sizeof cred;
            // The kernel supplies the peer's user id. Another user's connection is closed before
            // it can take a place or push out a peer.
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) {
                line("closed a peer of another user");
                ::close(fd);
                continue;
            }
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            if (peers.size() >= kMaxPeers) {
                auto victim = internal::placeForNewcomer(peers, now);
                // No peer is to give way: the newcomer is refused instead.
                if (victim == peers.end()) {
                    ::close(fd);
                    continue;
                }
                closePeerLocked(victim, roomLineLocked(now));
            }
            Peer peer;
            peer.fd = fd;
            peer.id = nextPeerID++;
            // The idle time starts at the connection, so a peer that has sent nothing yet is timed
            // too.
            peer.connected = peer.lastHeard = now;
            // A peer that connects late starts with the last context; the bytes leave in a later
            // turn of serve().
            if (hasContext) peer.out = encodeFrame(contextObject(context));
            peers.push_back(std::move(peer));
        }
    }

    /// Hands on the frames a peer's buffer holds, while it may have more in
    /// flight; false when the peer is to be closed.
    bool takeFrames(Peer& peer) {
        // Whole frames past the limit stay in the buffer. Of six messages that want replies, four
        // are handed on and two wait for answers to free places.
        while (peer.inFlight < kMaxInFlight) {
            FrameReader::Result result = FrameReader::take(peer.buffer);
            if (result.kind == FrameReader::Kind::incomplete) break;
            if (result.kind == FrameReader::Kind::oversize) {
                line("closed a peer that sent a frame over 64 KiB");
                return false;
            }
            handleFrame(peer, result.payload);
        }
        // Below the limit, bytes left over are an unfinished frame, and the peer is the one to
        // act. At the limit they may be whole frames waiting for our answers, so no stall is
        // counted.
        const bool partial = !peer.buffer.empty() && peer.inFlight < kMaxInFlight;
        if (!partial)
            peer.stalledSince.reset();
        else if (!peer.stalledSince)
            peer.stalledSince = Clock::now();
        return true;
    }

    void handleFrame(Peer& peer, const std::string& payload) {
        std::string error;
        const auto incoming = parseIncoming(payload, &error);
        if (!incoming) {
            // Sixteen lines with the reason, one saying that there will be no more, then silence;
            // the frames are dropped but the peer stays connected.
            if (peer.badFrameLines < kMaxBadFrameLines)
                line("dropped a frame: " + error);
            else if (peer.badFrameLines == kMaxBadFrameLines)
                line("a peer keeps sending bad frames; they are dropped without a line");
            ++peer.badFrameLines;
            return;
        }
        if (!incoming->replyID) return; // no one waits for an answer
        const std::int64_t replyID = *incoming->replyID;
        // Raised before the ticket exists, since the ticket's end lowers it. The caller holds the
        // mutex.
        ++peer.inFlight;
        auto ticket = std::make_shared<Ticket>();
        ticket->impl = self;
        ticket->peerID = peer.id;
        // The block and the reply function share the ticket, so it lasts until the delegate has
        // answered or let go of the function.
        notify([ticket, replyID, message = incoming->message](WatchSessionDelegate& d, WatchSession& s) {
            d.sessionDidReceiveMessage(s, message, [ticket, replyID](const foundation::Dictionary& reply) {
                const std::string frame = encodeFrame(replyObject(replyID, reply));
                ticket->finish(&frame);
            });
        });
    }

    // The server thread's loop. A turn builds the poll set under the mutex, waits without it, then
    // accepts newcomers and serves the peers it had listed. Newcomers join the next turn's set.
    void serve() {
        while (!stopping.load()) {
            std::vector<pollfd> fds;
            std::vector<std::uint64_t> ids;
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            {
                std::lock_guard lock(mutex);
                for (auto& p : peers) {
                    short events = 0;
                    // At the limit the peer is not read, so its further messages back up in its
                    // own socket.
                    if (p.inFlight < kMaxInFlight && !p.hungUp) events |= POLLIN;
                    // Asked for just while bytes wait; an idle socket is writable nearly all the
                    // time and poll would return at once.
                    if (!p.out.empty()) events |= POLLOUT;
                    // Nothing to wait for: left out, so that a hang-up is not
                    // reported again at every turn.
                    fds.push_back({events ? p.fd : -1, events, 0});
                    // ids[k] belongs to fds[k + 2]; a peer left out still takes an entry, which
                    // keeps the two in step.
                    ids.push_back(p.id);
                }
            }
            // Returns after 250 ms without traffic too, so that the stall and idle limits below
            // are checked.
            const int ready = ::poll(fds.data(), fds.size(), 250);
            if (stopping.load()) break;
            // An interrupted poll leaves revents at the zeros set above, and the turn goes on to
            // the time checks.
            if (ready < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                char drain[256];
                // Empties the pipe, so many wakes cost one turn; the read end does not block,
                // which ends the loop.
                while (::read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                listenerFailed();
                return;
            }
            if (fds[1].revents & POLLIN) acceptAll();
            const auto now = Clock::now();
            std::lock_guard lock(mutex);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                // Looked up again because the mutex was free during the wait: a peer may have been
                // closed by acceptAll(), a reply or a new context.
                auto it = findLocked(ids[i - 2]);
                if (it == peers.end()) continue;
                const short got = fds[i].revents;
                if ((got & POLLOUT) && !internal::flush(*it)) {
                    closePeerLocked(it, nullptr);
                    continue;
                }
                // A hang-up does not cause a read while reading is held back by the in-flight
                // limit.
                if ((got & (POLLIN | POLLHUP | POLLERR)) && (fds[i].events & POLLIN) &&
                    !internal::readFrom(*it, now)) {
                    closePeerLocked(it, nullptr);
                    continue;
                }
                // Done for silent peers too: an answer may have made room for frames already in
                // the buffer.
                if (!takeFrames(*it)) {
                    closePeerLocked(it, nullptr);
                    continue;
                }
                // A peer that has finished sending may still be reading, so it stays until its
                // answers are given and sent.
                if (it->hungUp && it->inFlight == 0 && it->out.empty()) {
                    closePeerLocked(it, nullptr);
                    continue;
                }
                // Silence is not held against a peer whose message is still unanswered.
                if (it->stalledSince && now - *it->stalledSince > kStallLimit)
                    closePeerLocked(it, "closed a peer that stalled mid-frame");
                else if (now - it->lastHeard > kIdleLimit && it->inFlight == 0)
                    closePeerLocked(it, "closed a peer that sent nothing for 30 s");
            }
        }
    }

    // Runs on the server thread, which then returns from serve() and stays joinable; the next
    // activate() or stop() deals with it.
    void listenerFailed() {
        line("the listener failed; deactivated");
        closeAll();
        {
            std::lock_guard lock(mutex);
            state = ActivationState::notActivated;
        }
        notify([](WatchSessionDelegate& d, WatchSession& s) { d.sessionDidDeactivate(s); });
    }

    void closeAll() {
        std::lock_guard lock(mutex);
        for (auto& p : peers)
            ::close(p.fd);
        peers.clear();
        // The path is removed just once per listener: a second call, as by stop() after
        // listenerFailed(), leaves the file system alone.
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            if (owner) ::unlink(owner->socketPath().c_str());
        }
    }

    // The order matters: the flag is set before the wake, so the woken thread sees it, and the
    // mutex is released before the join, because the thread needs it to finish its turn. Closing
    // the peers and the pipe comes last.
    void stop() {
        stopping.store(true);
        {
            std::lock_guard lock(mutex);
            wakeServer();
        }
        // A thread cannot join itself, so a stop from the server's own thread detaches it.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        closeAll();
        std::lock_guard lock(mutex);
        for (int& fd : wake)
            if (fd >= 0) {
                ::close(fd);
                // Tickets may be answered after this; -1 turns their wakeServer() into nothing.
                fd = -1;
            }
    }
};

std::shared_ptr<WatchSession> WatchSession::defaultSession() {
    std::lock_guard lock(defaultMutex());
    if (!defaultStorage()) defaultStorage() = std::make_shared<WatchSession>();
    return defaultStorage();
}

void WatchSession::setDefaultSession(std::shared_ptr<WatchSession> session) {
    std::lock_guard lock(defaultMutex());
    // After a null session the next defaultSession() makes a new one.
    defaultStorage() = std::move(session);
}

// Tries the runtime folder, then a temporary folder named after the user id, then one below the
// cache folder. The reasons for passing over a place are joined into `note`, which stays empty if
// there were none.
std::filesystem::path WatchSession::defaultSocketPath(std::string* note) {
    std::string said;
    const auto add = [&said](const std::string& why) {
        if (!why.empty()) said += (said.empty() ? "" : "; ") + why;
    };
    const auto place = [&](const std::filesystem::path& folder) {
        if (note) *note = said.empty() ? said : said + "; the program's links are in " + folder.string();
        return folder / "watch.sock";
    };
    std::string why;
    const auto runtime = foundation::userFolder(foundation::UserFolder::runtime, &why);
    add(why);
    if (!runtime.empty()) return place(runtime / "vantorelle");
    // Not the $TMPDIR that failed: the system's own temporary folder.
    const auto shared = foundation::temporaryFolder(&why) / ("vantorelle-" + std::to_string(::getuid()));
    add(why);
    const std::string taken = checkPrivateFolder(shared);
    if (taken.empty()) return place(shared);
    add(taken);
    // Another user made that name first: a folder below the user's own cache
    // folder, which no one else can make for us.
    const std::filesystem::path cache = foundation::userFolder(foundation::UserFolder::cache, &why);
    if (cache.empty()) {
        add(why);
        // Nothing better is left: activate() checks this folder again and reports why it cannot be
        // used.
        return place(shared);
    }
    std::error_code ec;
    std::filesystem::create_directories(cache, ec);
    // Called to make this level, as mkdir makes one at a time; activate() makes "runtime" below it
    // through the same check.
    checkPrivateFolder(cache / "vantorelle");
    return place(cache / "vantorelle" / "runtime");
}

// Makes the folder if it is missing and gives an empty string when it is the user's own with mode
// 0700, otherwise the reason. An existing folder is judged, not changed: 0755 is refused.
std::string WatchSession::checkPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat looks at the name itself; stat would follow a symbolic link and hide it from the test
    // below.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return folder.string() + ": " + std::strerror(errno);
        // EEXIST means that someone made it since the first look; the second lstat judges what is
        // there now.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return folder.string() + ": " + std::strerror(errno);
        if (::lstat(folder.c_str(), &st) != 0) return folder.string() + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) return folder.string() + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (st.st_uid != ::getuid()) return folder.string() + " belongs to another user";
    if ((st.st_mode & 0777) != 0700) return folder.string() + " is not private (mode 0700)";
    return {};
}

WatchSession::WatchSession(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)), impl_(std::make_shared<Impl>()) {
    impl_->owner = this;
    // Set here because a weak pointer to the state needs the shared_ptr that owns it.
    impl_->self = impl_;
}

WatchSession::~WatchSession() {
    // Before the owner is cleared: closeAll() asks it for the socket path to remove.
    impl_->stop();
    std::lock_guard lock(impl_->mutex);
    impl_->owner = nullptr;
}

void WatchSession::setDelegate(std::weak_ptr<WatchSessionDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<WatchSessionDelegate> WatchSession::delegate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->delegate.lock();
}

// Success or failure reaches the delegate later through the queue; a call while already active
// reports nothing.
void WatchSession::activate() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == ActivationState::activated) return;
    }
    // A server that ended by itself leaves a joinable thread, and assigning over one would
    // terminate the program. stop() also closes its old wake pipe.
    if (impl_->thread.joinable()) impl_->stop();
    impl_->stopping.store(false);

    auto fail = [this](const std::string& why) {
        line(why + "; link off");
        impl_->notify([why](WatchSessionDelegate& d, WatchSession& s) {
            d.activationDidComplete(s, ActivationState::notActivated, why);
        });
    };
    if (const std::string why = checkPrivateFolder(socketPath_.parent_path()); !why.empty()) return fail(why);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero: with the 108 bytes Linux has here, 107 characters
    // fit.
    if (fd < 0 || socketPath_.string().size() >= sizeof address.sun_path) {
        if (fd >= 0) ::close(fd);
        return fail(socketPath_.string() + ": cannot make the socket");
    }
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ::unlink(socketPath_.c_str()); // a stale socket of an earlier run, in our private folder
    // Made 0600 from the start: no moment where another user could connect.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
        // Read before close(), which may change errno.
        const std::string why = socketPath_.string() + ": " + std::strerror(errno);
        ::close(fd);
        return fail(why);
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return fail("cannot make the wake pipe");
    }
    {
        // Filled in before the thread starts, because serve() reads the descriptors without the
        // mutex.
        std::lock_guard lock(impl_->mutex);
        impl_->wake[0] = wake[0];
        impl_->wake[1] = wake[1];
        impl_->listenFd = fd;
        impl_->state = ActivationState::activated;
    }
    // The thread holds its own share of the state, so a detached one still has it while it
    // finishes.
    impl_->thread = std::thread([impl = impl_] { impl->serve(); });
    impl_->notify([](WatchSessionDelegate& d, WatchSession& s) {
        d.activationDidComplete(s, ActivationState::activated, std::nullopt);
    });
}

// Unlike a failed listener, this does not tell the delegate. The session can be activated again.
void WatchSession::invalidate() {
    impl_->stop();
    std::lock_guard lock(impl_->mutex);
    impl_->state = ActivationState::notActivated;
}

ActivationState WatchSession::activationState() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

bool WatchSession::isWatchAppInstalled() const {
    std::lock_guard lock(impl_->mutex);
    // True while at least one peer is connected.
    return !impl_->peers.empty();
}

bool WatchSession::updateApplicationContext(const foundation::Dictionary& context, std::string* error) {
    std::lock_guard lock(impl_->mutex);
    // Kept even when the session is inactive and false is returned: acceptAll() gives it to peers
    // that connect later.
    impl_->context = context;
    impl_->hasContext = true;
    if (impl_->state != ActivationState::activated) {
        if (error) *error = "the watch session is not active";
        return false;
    }
    const std::string frame = encodeFrame(contextObject(context));
    bool ok = true;
    // From the back, because queueLocked() may erase the peer at i, which moves just those already
    // visited. The rest still get the context.
    for (std::size_t i = impl_->peers.size(); i-- > 0;) {
        if (impl_->queueLocked(impl_->peers.begin() + std::ptrdiff_t(i), frame)) continue;
        if (error) *error = "a peer stopped reading; it was closed";
        ok = false;
    }
    impl_->wakeServer();
    return ok;
}

foundation::Dictionary WatchSession::applicationContext() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->context;
}

} // namespace watch
