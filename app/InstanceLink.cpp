/*
 * Uses an flock to choose one running program per user and a Unix socket to let the others talk to
 * it. acquire() settles the role: listen() is for the lock holder, forward() for a later start,
 * which blocks until it is answered or gives up. The serving side works from the event loop on
 * non-blocking sockets: notifiers lead to acceptAll() and readFrom(), a timer to dropLatePeers(),
 * and all of them share the peers_ queue. close() takes this down in an order that matters, and
 * the destructor runs it too.
 */
#include "app/InstanceLink.h"

#include "platform/watch/WatchFrames.h"
#include "platform/watch/WatchSession.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxRequest = 4096;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// A checked build runs the first program's interface thread many times
// slower (a URL restarts the capture session there before the next request
// is read), so the wait is the same share of that work, not the same time.
constexpr int kAnswerMilliseconds = 2000 * 10;
#else
constexpr int kAnswerMilliseconds = 2000;
#endif

// Refuses a path that does not fit sun_path with its terminating zero, since a truncated address
// would name another file. On Linux the array has 108 bytes, so 107 is the longest path that
// passes.
bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof address.sun_path) return false;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return true;
}

/// Reads one frame of at most kMaxRequest bytes within the deadline; else
/// `why` says what came instead.
std::optional<std::string> readFrame(int fd, int milliseconds, std::string& why) {
    std::vector<std::uint8_t> buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Tried before each wait, so a frame completed by the last read is returned without
        // polling again.
        auto result = watch::FrameReader::take(buffer);
        const bool tooLong =
            result.kind == watch::FrameReader::Kind::oversize || buffer.size() > kMaxRequest + 4 ||
            (result.kind == watch::FrameReader::Kind::frame && result.payload.size() > kMaxRequest);
        if (tooLong) {
            why = "an answer it did not understand";
            return std::nullopt;
        }
        if (result.kind == watch::FrameReader::Kind::frame) return result.payload;
        // Worked out anew on each pass, so signals and answers that trickle in cannot stretch the
        // wait. The cast drops fractions: with 0.4 ms left the count is 0, which ends as a timeout
        // without a poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            why = "no answer within 2 s";
            return std::nullopt;
        }
        std::uint8_t chunk[1024];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Said as it happened: a close comes long before the 2 s are up.
            why =
                n == 0 || errno == ECONNRESET ? "it closed the link without answering" : std::strerror(errno);
            return std::nullopt;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
}

bool writeFrame(int fd, const foundation::Dictionary& object) {
    const std::string frame = watch::encodeFrame(object);
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would end
    // the program. Only a frame sent whole counts as success.
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
}

} // namespace

InstanceLink::InstanceLink(std::filesystem::path folder) : folder_(std::move(folder)) {}

InstanceLink::~InstanceLink() {
    close();
}

InstanceLink::Role InstanceLink::acquire() {
    if (const std::string why = watch::WatchSession::checkPrivateFolder(folder_); !why.empty()) {
        std::fprintf(stderr, "vantorelle: %s; running without the single-instance link\n", why.c_str());
        return Role::unchecked;
    }
    // The file itself is never removed, not even by close(): if it were unlinked, two starts could
    // each lock a different file of the same name.
    const auto lockPath = folder_ / "instance.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        std::fprintf(stderr, "vantorelle: %s: %s; running without the single-instance link\n",
                     lockPath.c_str(), std::strerror(errno));
        return Role::unchecked;
    }
    // The lock belongs to the open descriptor, so lockFd_ stays open for as long as the role is
    // held. The kernel releases it when the process ends, even by a crash, so no stale lock has to
    // be cleared.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Role::first;
    ::close(lockFd_);
    lockFd_ = -1;
    return Role::later;
}

int InstanceLink::forward(const std::optional<std::string>& url) {
    const auto fail = [](const char* why) {
        std::fprintf(stderr, "vantorelle: the running program did not answer (%s)\n", why);
        return 1;
    };
    foundation::Dictionary request;
    // With no URL the request only asks for the window to be raised.
    if (url)
        request["open"] = *url;
    else
        request["raise"] = true;
    // Checked before anything is sent: the first would refuse it anyway.
    if (watch::toJson(request).size() > kMaxRequest) {
        std::fprintf(stderr,
                     "vantorelle: the link is not handed to the running program: it is longer than 4 KiB\n");
        return 1;
    }
    sockaddr_un address;
    if (!fillAddress(socketPath(), address)) return fail("no socket");
    // The first may still be starting: its socket comes soon after its lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMilliseconds);
    int fd = -1;
    // A missing or refusing socket is retried every 50 ms until the deadline, about 40 tries in 2
    // s. Each try takes a fresh socket, and errno is saved before the close can overwrite it.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(std::strerror(errno));
        // A connect waits while the first's queue of connections is full (it
        // is stalled, or flooded): no longer than the time left, and the
        // request's send no longer either.
        watch::limitSendsUntil(fd, deadline);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        const int error = errno;
        ::close(fd);
        if (error == EAGAIN) return fail("it is busy: no room for a start request within 2 s");
        if (std::chrono::steady_clock::now() >= deadline) return fail(std::strerror(error));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!writeFrame(fd, request)) {
        const int error = errno;
        ::close(fd);
        return fail(error == EAGAIN ? "it is busy: the request was not taken within 2 s"
                    : error == EPIPE || error == ECONNRESET ? "it closed the link without answering"
                                                            : std::strerror(error));
    }
    std::string why;
    const auto answer = readFrame(fd, kAnswerMilliseconds, why);
    ::close(fd);
    if (!answer) return fail(why.c_str());
    const auto reply = watch::fromJson(*answer);
    // Only the presence of the "ok" key is checked, not its value.
    if (!reply || !reply->count("ok")) return fail("an answer it did not understand");
    return 0;
}

// Call it only after acquire() returned first: the unlink below would otherwise take the socket
// away from a running program.
bool InstanceLink::listen(RequestHandler handler) {
    handler_ = std::move(handler);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address;
    if (fd < 0 || !fillAddress(socketPath(), address)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    // We hold the lock: a socket left here is a crashed run's.
    ::unlink(socketPath().c_str());
    // The socket file gets its mode from the umask: 0777 without 0177 leaves 0600, so it is never
    // open to others, not even briefly. The umask is process-wide, hence put back at once.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        std::fprintf(stderr, "vantorelle: %s: %s\n", socketPath().c_str(), std::strerror(errno));
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    // With the notifier as the context object the connection ends with it, so the lambda cannot
    // run on this object after close().
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { acceptAll(); });
    sweep_ = new QTimer;
    // A quarter of the 1000 ms allowance: the timer fires every 250 ms, so a silent peer is
    // dropped roughly 1 to 1.25 s after it was accepted.
    sweep_->setInterval(int(requestTime.count() / 4));
    QObject::connect(sweep_, &QTimer::timeout, sweep_, [this] { dropLatePeers(); });
    return true;
}

void InstanceLink::acceptAll() {
    // Takes all waiting connections in one go; the non-blocking accept fails once the queue is
    // empty, and that ends the loop.
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred cred{};
        socklen_t length = sizeof cred;
        // The kernel supplies these credentials, not the peer, and a failed lookup is treated like
        // a foreign user.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) {
            std::fprintf(stderr, "vantorelle: closed a start request of another user\n");
            ::close(fd);
            continue;
        }
        // Done before the newcomer is added, so the queue never exceeds maxPeers: with 32 peers
        // held, the 33rd pushes out the front one.
        if (peers_.size() >= maxPeers) dropPeer(peers_.front()->fd);
        auto peer = std::make_unique<Peer>();
        peer->fd = fd;
        peer->deadline = std::chrono::steady_clock::now() + requestTime;
        peer->notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        // The lambda holds the descriptor rather than a pointer to the Peer, which may be gone by
        // then; readFrom() looks it up again.
        QObject::connect(peer->notifier, &QSocketNotifier::activated, peer->notifier,
                         [this, fd] { readFrom(fd); });
        peers_.push_back(std::move(peer));
        if (!sweep_->isActive()) sweep_->start();
    }
}

void InstanceLink::readFrom(int fd) {
    auto it = std::find_if(peers_.begin(), peers_.end(), [fd](const auto& p) { return p->fd == fd; });
    if (it == peers_.end()) return;
    Peer& peer = **it;
    std::uint8_t chunk[1024];
    // A peer that hung up (or only stopped sending) after its request is
    // still answered.
    bool hungUp = false;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            hungUp = true;
            break;
        }
        peer.buffer.insert(peer.buffer.end(), chunk, chunk + n);
        // Stops a fast sender from growing the buffer without end: at most 4100 bytes plus one
        // 1024-byte chunk are held.
        if (peer.buffer.size() > kMaxRequest + 4) break;
    }
    auto result = watch::FrameReader::take(peer.buffer);
    // An incomplete frame within the limit keeps its peer for the next activation, unless the peer
    // hung up and no more can come.
    if (result.kind != watch::FrameReader::Kind::frame) {
        if (result.kind == watch::FrameReader::Kind::oversize || peer.buffer.size() > kMaxRequest + 4) {
            std::fprintf(stderr, "vantorelle: dropped a start request that was not understood\n");
            dropPeer(fd);
        } else if (hungUp) {
            dropPeer(fd);
        }
        return;
    }
    const auto request =
        result.payload.size() <= kMaxRequest ? watch::fromJson(result.payload) : std::nullopt;
    if (!request) {
        std::fprintf(stderr, "vantorelle: dropped a start request that was not understood\n");
        return dropPeer(fd);
    }
    // Stays empty unless "open" holds a string; the handler then gets no URL, which stands for a
    // raise.
    std::optional<std::string> url;
    if (auto open = request->find("open"); open != request->end() && open->second.ifString())
        url = *open->second.ifString();
    writeFrame(fd, {{"ok", true}});
    dropPeer(fd);
    // Runs last, when the peer has left peers_ and its notifier waits for deleteLater(). A handler
    // that calls close() therefore does not delete the notifier whose signal is still being
    // delivered.
    if (handler_) handler_(url);
}

// Does nothing for a descriptor no longer in the queue. Erasing destroys the Peer, so a reference
// to it must not be used afterwards.
void InstanceLink::dropPeer(int fd) {
    auto it = std::find_if(peers_.begin(), peers_.end(), [fd](const auto& p) { return p->fd == fd; });
    if (it == peers_.end()) return;
    // Called from the peer's own notifier: it goes once the event is done.
    (*it)->notifier->setEnabled(false);
    (*it)->notifier->deleteLater();
    ::close(fd);
    peers_.erase(it);
    if (peers_.empty() && sweep_) sweep_->stop();
}

void InstanceLink::dropLatePeers() {
    const auto now = std::chrono::steady_clock::now();
    // Looking at the front is enough: peers join at the back with the same allowance, so deadlines
    // never decrease along the queue.
    while (!peers_.empty() && peers_.front()->deadline <= now)
        dropPeer(peers_.front()->fd);
}

void InstanceLink::close() {
    // Each notifier goes before its descriptor is closed, so Qt never watches a closed or reused
    // number.
    for (auto& peer : peers_) {
        delete peer->notifier;
        ::close(peer->fd);
    }
    peers_.clear();
    delete sweep_;
    sweep_ = nullptr;
    delete notifier_;
    notifier_ = nullptr;
    // A later start never listened, so its destructor skips this and leaves the first program's
    // socket alone.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(socketPath().c_str());
    }
    // Released after the socket is unlinked: otherwise a new first start could bind its own socket
    // in between and have it removed here.
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}
