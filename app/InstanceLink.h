#pragma once
// One program per user: the first start holds an flock on instance.lock in
// the private runtime folder (the watch socket's) and listens on
// instance.sock; a later start sends its URL, or a request to raise the
// window, and leaves with 0 once the first has acknowledged (1, with one
// line, when no answer comes within 2 s, the connect and the send included,
// or the first closed the link first). Peers of another user are closed;
// requests are at most 4 KiB. The first start never waits for a peer: each
// is read as its bytes come, one that has not sent its request within 1 s is
// dropped, and at most 32 are served at once (a newcomer beyond that drops
// the oldest), so silent peers cannot keep a real start out.
//
// Main thread only.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

class InstanceLink {
public:
    using RequestHandler = std::function<void(const std::optional<std::string>& url)>;

    explicit InstanceLink(std::filesystem::path folder);
    ~InstanceLink();
    InstanceLink(const InstanceLink&) = delete;
    InstanceLink& operator=(const InstanceLink&) = delete;

    enum class Role { first, later, unchecked };
    /// Takes the lock. `unchecked` (one line said why) when the folder is not
    /// private: the program then runs without the link.
    Role acquire();
    /// A later start: hands the URL (or a raise) to the first. The exit code.
    int forward(const std::optional<std::string>& url);
    /// The first start: serves requests on the main thread.
    bool listen(RequestHandler handler);
    /// Stops listening and removes the socket and the lock file's hold.
    void close();

    std::filesystem::path socketPath() const { return folder_ / "instance.sock"; }

    /// Peers being read now.
    std::size_t peerCount() const { return peers_.size(); }

    static constexpr std::size_t maxPeers = 32;
    static constexpr std::chrono::milliseconds requestTime{1000};

private:
    struct Peer {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        std::vector<std::uint8_t> buffer;
        std::chrono::steady_clock::time_point deadline;
    };

    void acceptAll();
    void readFrom(int fd);
    void dropPeer(int fd);
    void dropLatePeers();

    std::filesystem::path folder_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* sweep_ = nullptr;
    std::deque<std::unique_ptr<Peer>> peers_; // oldest first
    RequestHandler handler_;
};
