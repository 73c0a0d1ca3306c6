#include "platform/watch/WatchSession.h"

#include "platform/watch/WatchFrames.h"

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

constexpr std::size_t kMaxPeers = 8;
constexpr auto kStallLimit = std::chrono::seconds(5);

void line(const std::string& text) {
    std::fprintf(stderr, "vantorelle: watch link: %s\n", text.c_str());
}

std::mutex& defaultMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<WatchSession>& defaultStorage() {
    static std::shared_ptr<WatchSession> session;
    return session;
}

} // namespace

struct WatchSession::Impl {
    struct Peer {
        int fd = -1;
        std::uint64_t id = 0;
        std::vector<std::uint8_t> buffer;
        std::optional<std::chrono::steady_clock::time_point> stalledSince;
    };

    WatchSession* owner = nullptr;
    mutable std::mutex mutex;
    std::weak_ptr<WatchSessionDelegate> delegate;
    foundation::Dictionary context;
    bool hasContext = false;
    ActivationState state = ActivationState::notActivated;
    std::vector<Peer> peers;
    std::uint64_t nextPeerID = 1;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stopping{false};
    dispatch::QueuePtr queue = dispatch::makeSerialQueue("vantorelle.watch-session");
    // Keeps the owner's impl alive for blocks still queued.
    std::weak_ptr<Impl> self;

    static bool writeAll(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0) continue;
                errno = ETIMEDOUT;
            }
            return false;
        }
        return true;
    }

    /// Sends to one peer by id; false when it is gone or the write failed.
    bool sendTo(std::uint64_t peerID, const std::string& frame) {
        std::lock_guard lock(mutex);
        for (auto it = peers.begin(); it != peers.end(); ++it) {
            if (it->id != peerID) continue;
            if (writeAll(it->fd, frame)) return true;
            closePeerLocked(it, "a peer stopped reading; closed");
            return false;
        }
        return false;
    }

    void closePeerLocked(std::vector<Peer>::iterator it, const char* why) {
        if (why) line(why);
        ::close(it->fd);
        peers.erase(it);
    }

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

    void accept() {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        ucred cred{};
        socklen_t length = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) {
            line("closed a peer of another user");
            ::close(fd);
            return;
        }
        std::lock_guard lock(mutex);
        if (peers.size() >= kMaxPeers) {
            line("closed a peer: eight are connected already");
            ::close(fd);
            return;
        }
        Peer peer;
        peer.fd = fd;
        peer.id = nextPeerID++;
        if (hasContext && !writeAll(fd, encodeFrame(contextObject(context)))) {
            ::close(fd);
            return;
        }
        peers.push_back(std::move(peer));
    }

    /// Reads what a peer sent; false when the peer is to be closed.
    bool readFrom(Peer& peer) {
        std::uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                peer.buffer.insert(peer.buffer.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0) return false; // hung up
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return false;
        }
        for (;;) {
            FrameReader::Result result = FrameReader::take(peer.buffer);
            if (result.kind == FrameReader::Kind::incomplete) break;
            if (result.kind == FrameReader::Kind::oversize) {
                line("closed a peer that sent a frame over 64 KiB");
                return false;
            }
            handleFrame(peer.id, result.payload);
        }
        if (peer.buffer.empty())
            peer.stalledSince.reset();
        else if (!peer.stalledSince)
            peer.stalledSince = std::chrono::steady_clock::now();
        return true;
    }

    void handleFrame(std::uint64_t peerID, const std::string& payload) {
        std::string error;
        const auto incoming = parseIncoming(payload, &error);
        if (!incoming) {
            line("dropped a frame: " + error);
            return;
        }
        if (!incoming->replyID) return; // no one waits for an answer
        const std::int64_t replyID = *incoming->replyID;
        const std::weak_ptr<Impl> weak = self;
        notify(
            [weak, peerID, replyID, message = incoming->message](WatchSessionDelegate& d, WatchSession& s) {
                auto answered = std::make_shared<std::atomic<bool>>(false);
                d.sessionDidReceiveMessage(
                    s, message, [weak, peerID, replyID, answered](const foundation::Dictionary& reply) {
                        if (answered->exchange(true)) return;
                        if (auto impl = weak.lock())
                            impl->sendTo(peerID, encodeFrame(replyObject(replyID, reply)));
                    });
            });
    }

    void serve() {
        while (!stopping.load()) {
            std::vector<pollfd> fds;
            std::vector<std::uint64_t> ids;
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            {
                std::lock_guard lock(mutex);
                for (auto& p : peers) {
                    fds.push_back({p.fd, POLLIN, 0});
                    ids.push_back(p.id);
                }
            }
            const int ready = ::poll(fds.data(), fds.size(), 500);
            if (stopping.load()) break;
            if (ready < 0 && errno != EINTR) break;
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                listenerFailed();
                return;
            }
            if (fds[1].revents & POLLIN) accept();
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mutex);
            for (std::size_t i = 2; i < fds.size(); ++i) {
                auto it = std::find_if(peers.begin(), peers.end(),
                                       [&](const Peer& p) { return p.id == ids[i - 2]; });
                if (it == peers.end()) continue;
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                    if (!readFrom(*it)) {
                        closePeerLocked(it, nullptr);
                        continue;
                    }
                }
                if (it->stalledSince && now - *it->stalledSince > kStallLimit)
                    closePeerLocked(it, "closed a peer that stalled mid-frame");
            }
        }
    }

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
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            if (owner) ::unlink(owner->socketPath().c_str());
        }
    }

    void stop() {
        stopping.store(true);
        if (wake[1] >= 0) {
            const char c = 0;
            [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
        }
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
        closeAll();
        for (int& fd : wake)
            if (fd >= 0) {
                ::close(fd);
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
    defaultStorage() = std::move(session);
}

std::filesystem::path WatchSession::defaultSocketPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::filesystem::path(runtime) / "vantorelle" / "watch.sock";
    return std::filesystem::temp_directory_path() / ("vantorelle-" + std::to_string(::getuid())) /
           "watch.sock";
}

std::string WatchSession::checkPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return folder.string() + ": " + std::strerror(errno);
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
    impl_->self = impl_;
}

WatchSession::~WatchSession() {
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

void WatchSession::activate() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->state == ActivationState::activated) return;
    }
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
    if (bound != 0 || ::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        const std::string why = socketPath_.string() + ": " + std::strerror(errno);
        ::close(fd);
        return fail(why);
    }
    if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(fd);
        return fail("cannot make the wake pipe");
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->listenFd = fd;
        impl_->state = ActivationState::activated;
    }
    impl_->thread = std::thread([impl = impl_] { impl->serve(); });
    impl_->notify([](WatchSessionDelegate& d, WatchSession& s) {
        d.activationDidComplete(s, ActivationState::activated, std::nullopt);
    });
}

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
    return !impl_->peers.empty();
}

bool WatchSession::updateApplicationContext(const foundation::Dictionary& context, std::string* error) {
    std::lock_guard lock(impl_->mutex);
    impl_->context = context;
    impl_->hasContext = true;
    if (impl_->state != ActivationState::activated) {
        if (error) *error = "the watch session is not active";
        return false;
    }
    const std::string frame = encodeFrame(contextObject(context));
    bool ok = true;
    for (auto it = impl_->peers.begin(); it != impl_->peers.end();) {
        if (Impl::writeAll(it->fd, frame)) {
            ++it;
            continue;
        }
        if (error) *error = std::string("sending the context failed: ") + std::strerror(errno);
        ok = false;
        ::close(it->fd);
        it = impl_->peers.erase(it);
    }
    return ok;
}

foundation::Dictionary WatchSession::applicationContext() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->context;
}

} // namespace watch
