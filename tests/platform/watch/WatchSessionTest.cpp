// The watch session over a real Unix socket in a folder of this process:
// messages in, replies and contexts out, and the peers it refuses. The
// session serves on its own thread; each wait is on a condition, with a
// generous limit that only a broken session reaches.

#include "platform/watch/WatchSession.h"
#include "platform/watch/WatchFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
// The limit of one wait in milliseconds, shared by the delegates, the peers and waitInstalled. Its
// 5000 ms is as long as the stall limit checked below, so that test has to wait more than once.
constexpr int kWaitMs = 5000;

// Stands in for the app: it notes a message and answers it with an empty dictionary before the
// call returns, so nothing stays unanswered. The session calls it from its own thread, hence the
// mutex around what the test waits on.
class Delegate : public watch::WatchSessionDelegate {
public:
    void sessionDidReceiveMessage(watch::WatchSession&, const foundation::Dictionary& message,
                                  ReplyHandler reply) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        reply({});
        changed.notify_all();
    }
    void sessionDidDeactivate(watch::WatchSession&) override {
        std::lock_guard lock(mutex);
        ++deactivations;
        changed.notify_all();
    }
    // Returns false when the limit passes with fewer than `n` messages. The predicate also counts
    // what came before the call, so a message delivered early is not missed, and more than `n`
    // passes too: a test that needs an exact number checks the size itself.
    bool waitForMessages(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                [&] { return messages.size() >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<foundation::Dictionary> messages;
    int deactivations = 0;
};

// A remote's end of the socket, blocking and driven from the test's thread. The constructor does
// not fail the test when it cannot connect; it keeps the outcome for connected(), which also lets
// the child process of the other-user test turn it into an exit status.
class Peer {
public:
    explicit Peer(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the array holds; as the address starts zeroed, the path stays
        // terminated. A longer path would be cut and name another place, so the test's folder has
        // to be short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { ::close(fd_); }
    bool connected() const { return connected_; }
    void sendRaw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    /// Says it will send nothing more; it can still read.
    void stopSending() { ::shutdown(fd_, SHUT_WR); }
    void sendJson(const std::string& json) {
        const std::uint32_t n = std::uint32_t(json.size());
        // Four bytes of length, the highest first, then the text: 300 bytes of JSON go out as 0,
        // 0, 1, 44. The braces build the string from four chars, so zero bytes count as content
        // and do not end it.
        std::string frame{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        sendRaw(frame + json);
    }
    /// The next frame as an object, or nothing when the peer was closed or
    /// nothing came.
    std::optional<foundation::Dictionary> read() {
        // One deadline for the whole frame, not a fresh limit for each chunk, so a frame that
        // trickles in cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            // The buffer is tried before the socket because one recv may bring several frames.
            // With two replies in one chunk, the second is found here on the next call; polling
            // first would wait for bytes that have already been read.
            auto r = watch::FrameReader::take(buffer_);
            if (r.kind == watch::FrameReader::Kind::frame) return watch::fromJson(r.payload);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // The time left is checked before poll gets it: a negative timeout would make poll
            // wait without end.
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return std::nullopt;
            buffer_.insert(buffer_.end(), chunk, chunk + n);
        }
    }
    /// True once the session hung up on us.
    bool closedBySession() {
        // An end of stream is a readable event on which recv returns 0. A byte still waiting gives
        // false and is consumed, so a test has to read the replies it expects before asking this.
        // False also means that nothing happened within the limit.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) == 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::vector<std::uint8_t> buffer_;
};

class WatchSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen letters over the X's in place, so the name has to be a string
        // of our own that can be changed.
        std::string base = (fs::temp_directory_path() / "vantorelle-watch-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(base.data()));
        root = base;
        // The folder "vantorelle" does not exist yet. The session makes it on activation, and that
        // is how the first test can check the mode it gets.
        session = std::make_unique<watch::WatchSession>(root / "vantorelle" / "watch.sock");
        session->setDelegate(delegate);
    }
    void TearDown() override {
        // The session goes before its folder, so that it is not still serving a socket whose files
        // are being removed.
        session.reset();
        fs::remove_all(root);
    }
    void activate() {
        session->activate();
        ASSERT_EQ(session->activationState(), watch::ActivationState::activated);
    }
    /// Waits until the session counts `n` peers installed (or not).
    bool waitInstalled(bool installed) {
        // 1000 rounds of 5 ms, the same limit as the other waits. It polls because the session
        // takes and drops peers on its own thread and these tests have no call that tells them
        // when.
        for (int i = 0; i < kWaitMs / 5; ++i) {
            if (session->isWatchAppInstalled() == installed) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    fs::path root;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::unique_ptr<watch::WatchSession> session;
};

TEST_F(WatchSessionTest, TheFolderIsPrivateAndTheSocketOnlyOurs) {
    activate();
    struct stat folder {
    }, socket{};
    // lstat looks at the entry itself, so a link in the place of the folder or the socket would
    // show its own mode and not that of its target. The mask 0777 below leaves out the bits for
    // the file's type.
    ASSERT_EQ(::lstat((root / "vantorelle").c_str(), &folder), 0);
    ASSERT_EQ(::lstat(session->socketPath().c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(socket.st_mode & 0777, 0600u);
    session->invalidate();
    EXPECT_FALSE(fs::exists(session->socketPath())) << "the socket goes with the session";
}

// Two folders the session has to refuse. "open" has mode 0750, so a group can read it. "link"
// leads to a folder of mode 0700, which would do by itself, so only the link can be the reason for
// the refusal.
TEST_F(WatchSessionTest, AFolderThatIsOpenOrALinkTurnsTheLinkOff) {
    fs::create_directories(root / "open");
    fs::permissions(root / "open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(root / "real");
    fs::permissions(root / "real", fs::perms::owner_all);
    fs::create_symlink(root / "real", root / "link");
    for (const char* name : {"open", "link"}) {
        watch::WatchSession refused(root / name / "watch.sock");
        testing::internal::CaptureStderr();
        refused.activate();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused.activationState(), watch::ActivationState::notActivated) << name;
        // One newline for each refusal: the user is told why the link is off, and told once.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(fs::exists(root / name / "watch.sock"));
    }
}

// The whole way round: the frame reaches the delegate as the inner "message" dictionary, the
// delegate answers with {}, and the peer reads an object with its own replyID 7 and an empty
// "reply".
TEST_F(WatchSessionTest, MessagesWithAReplyIDAreDeliveredAndAnswered) {
    activate();
    Peer peer(session->socketPath());
    ASSERT_TRUE(peer.connected());
    peer.sendJson(R"({"message":{"action":"capture"},"replyID":7})");
    ASSERT_TRUE(delegate->waitForMessages(1));
    EXPECT_EQ(*delegate->messages[0].at("action").ifString(), "capture");
    const auto reply = peer.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->at("replyID").ifInteger(), 7);
    EXPECT_TRUE(reply->at("reply").ifDictionary()->empty());
}

// A peer that sent its requests and then shut its sending side was closed
// before they were read: now each is answered, and then the peer is closed.
TEST_F(WatchSessionTest, APeerThatStopsSendingIsAnsweredThenClosed) {
    activate();
    Peer peer(session->socketPath());
    ASSERT_TRUE(peer.connected());
    peer.sendJson(R"({"message":{"action":"capture"},"replyID":7})");
    peer.sendJson(R"({"message":{"action":"switch_camera"},"replyID":8})");
    peer.stopSending();
    // The replies have to come in the order of the requests, 7 and then 8. Both are read before
    // closedBySession() below, which would otherwise meet a reply's byte and say the peer is still
    // open.
    for (std::int64_t id : {7, 8}) {
        const auto reply = peer.read();
        ASSERT_TRUE(reply) << id;
        EXPECT_EQ(*reply->at("replyID").ifInteger(), id);
    }
    EXPECT_TRUE(peer.closedBySession());
    ASSERT_TRUE(delegate->waitForMessages(2));
}

TEST_F(WatchSessionTest, BadFramesAreDroppedAndThePeerStays) {
    activate();
    Peer peer(session->socketPath());
    testing::internal::CaptureStderr();
    peer.sendJson(R"({"message":{"action":"capture"}})");  // no replyID: nobody waits
    peer.sendJson("{not json");                            // one line
    peer.sendJson(R"([1,2])");                             // not an object: one line
    peer.sendJson(R"({"message":"capture","replyID":1})"); // wrong shape: one line
    // Twenty arrays inside the message's object, each bracket closed again. The text is valid JSON
    // of the right shape, so its depth is the only ground for refusing it.
    std::string deep = R"({"message":{"a":)";
    for (int i = 0; i < 20; ++i)
        deep += "[";
    for (int i = 0; i < 20; ++i)
        deep += "]";
    peer.sendJson(deep + R"(},"replyID":2})"); // too deep: one line
    // The one good message goes last and serves as a marker. Frames of one peer are taken in
    // order, so once its reply is here the five before it have been dealt with, and a count of one
    // message shows that none of them got through.
    peer.sendJson(R"({"message":{"action":"switch_camera"},"replyID":3})");
    ASSERT_TRUE(delegate->waitForMessages(1));
    const auto reply = peer.read();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(delegate->messages.size(), 1u);
    EXPECT_EQ(*delegate->messages[0].at("action").ifString(), "switch_camera");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->at("replyID").ifInteger(), 3);
    // Four lines for five dropped frames: broken JSON, an array, a message that is a string, and
    // the deep one. The message without a replyID is dropped without a word.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 4) << said;
}

TEST_F(WatchSessionTest, AnOversizeFrameClosesThePeer) {
    activate();
    Peer peer(session->socketPath());
    // The peer has to be counted first. Without this wait, the check for "not installed" further
    // down could pass because the session had not yet taken the connection.
    ASSERT_TRUE(waitInstalled(true));
    testing::internal::CaptureStderr();
    // One byte over the limit: 65537 goes out as 0, 1, 0, 1. No payload follows, so the session
    // has to refuse on the length alone and not wait for the bytes it announces.
    const std::uint32_t n = 64 * 1024 + 1;
    peer.sendRaw(std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)});
    EXPECT_TRUE(peer.closedBySession());
    EXPECT_TRUE(waitInstalled(false));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("64 KiB"), std::string::npos) << said;
}

TEST_F(WatchSessionTest, APeerThatStallsMidFrameIsClosedAfterFiveSeconds) {
    activate();
    Peer peer(session->socketPath());
    ASSERT_TRUE(waitInstalled(true));
    testing::internal::CaptureStderr();
    // Half a frame, then nothing: a peer that would hold its slot for ever.
    const auto start = std::chrono::steady_clock::now();
    // The length says 40 bytes and only 11 follow, so 29 are missing and the frame stays
    // incomplete.
    peer.sendRaw(std::string{char(0), char(0), char(0), char(40)} + "{\"message\":");
    bool closed = false;
    // A single closedBySession() gives up after 5000 ms, which may fall just before the session's
    // own limit. The loop asks again, and starts no new wait once nine seconds have passed.
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(9))
        closed = peer.closedBySession();
    EXPECT_TRUE(closed);
    // The clock was started before the bytes were sent, so the time measured here cannot be
    // shorter than the session's own five seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "closed before the limit";
    EXPECT_TRUE(waitInstalled(false));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("stalled mid-frame"), std::string::npos) << said;
}

TEST_F(WatchSessionTest, ContextsGoToEveryPeerAndTheLatestToANewOne) {
    activate();
    std::string error;
    EXPECT_FALSE(session->isWatchAppInstalled());
    Peer first(session->socketPath());
    ASSERT_TRUE(waitInstalled(true));
    EXPECT_TRUE(session->updateApplicationContext({{"icon", "capture-stop-icon"}}, &error)) << error;
    auto got = first.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->at("applicationContext").ifDictionary()->at("icon").ifString(), "capture-stop-icon");
    EXPECT_TRUE(session->updateApplicationContext({{"icon", "capture-icon"}}, &error));
    // Connects after both updates. Its first frame has to hold "capture-icon", which shows that
    // the session keeps the newest context for newcomers and does not replay the earlier
    // "capture-stop-icon".
    Peer second(session->socketPath());
    got = second.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got->at("applicationContext").ifDictionary()->at("icon").ifString(), "capture-icon");
}

// The modes are loosened only after activate(), which would refuse an open folder. The other user
// needs to pass through both folders and to write to the socket; with less, connect would fail and
// the session's check of the peer would not be reached.
TEST_F(WatchSessionTest, APeerOfAnotherUserIsClosed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    activate();
    // Let the other user reach the socket, so only the session's own check stands.
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "vantorelle", fs::perms::owner_all | fs::perms::others_exec);
    ::chmod(session->socketPath().c_str(), 0666);
    testing::internal::CaptureStderr();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. The child reports by exit status: 2 for ids not changed, 3 for no connection, 4 for
        // a peer left open. _exit keeps it from running the parent's cleanup, which would remove
        // the folder.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        Peer peer(session->socketPath());
        if (!peer.connected()) _exit(3);
        _exit(peer.closedBySession() ? 0 : 4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(session->isWatchAppInstalled());
    EXPECT_NE(said.find("another user"), std::string::npos) << said;
}

// Eight peers locked every remote out: now a ninth takes the place of the
// peer quiet the longest (among those past their first second), and is
// answered; a peer that has sent nothing gives way first, however new.
TEST_F(WatchSessionTest, NoMoreThanEightPeersAndANewcomerTakesTheQuietestPlace) {
    activate();
    // The messages carry no replyID, so they count as being heard from but bring no reply. A reply
    // waiting at peers[0] would make closedBySession() read a byte and return false.
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 8; ++i) {
        peers.push_back(std::make_unique<Peer>(session->socketPath()));
        ASSERT_TRUE(waitInstalled(true));
        // Each heard from once, the first longest ago.
        peers.back()->sendJson(R"({"message":{"action":"none"}})");
        // Spaces the messages out, so that the first peer is clearly the one quiet the longest.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Past their first second, when a newcomer may take a place.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    testing::internal::CaptureStderr();
    Peer ninth(session->socketPath());
    EXPECT_TRUE(peers[0]->closedBySession());
    ninth.sendJson(R"({"message":{"action":"capture"},"replyID":9})");
    const auto reply = ninth.read();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->at("replyID").ifInteger(), 9);
    EXPECT_NE(said.find("closed one to make room"), std::string::npos) << said;
}

// Unlike the test above, there is no pause: the eight are still new when the remote connects.
// Having sent nothing, they get no protection from their first second, and the remote is served at
// once.
TEST_F(WatchSessionTest, EightNewSilentPeersGiveWayToARemote) {
    activate();
    std::vector<std::unique_ptr<Peer>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(std::make_unique<Peer>(session->socketPath()));
    ASSERT_TRUE(waitInstalled(true));
    testing::internal::CaptureStderr();
    Peer remote(session->socketPath());
    remote.sendJson(R"({"message":{"action":"capture"},"replyID":7})");
    const auto reply = remote.read();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply->at("replyID").ifInteger(), 7);
}

// A delegate that has not answered holds back the peer's next messages: what
// waits for it stays within four messages a peer, however many it sends, and
// the rest follow as answers go out.
class HoldingDelegate : public watch::WatchSessionDelegate {
public:
    void sessionDidReceiveMessage(watch::WatchSession&, const foundation::Dictionary&,
                                  ReplyHandler reply) override {
        std::lock_guard lock(mutex);
        held.push_back(std::move(reply));
        changed.notify_all();
    }
    // Returns the number held and not a bool, so a caller can also see too many. After a timeout
    // it is simply smaller than `n`.
    std::size_t waitForHeld(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return held.size() >= n; });
        return held.size();
    }
    std::size_t answerAll() {
        // The handlers are moved out under the lock and called without it. An answer lets the
        // session deliver the peer's next message, and that delivery needs the same mutex.
        std::vector<ReplyHandler> now;
        {
            std::lock_guard lock(mutex);
            now.swap(held);
        }
        for (auto& r : now)
            r({});
        return now.size();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ReplyHandler> held;
};

TEST_F(WatchSessionTest, UnansweredMessagesHoldBackTheirPeerOnly) {
    auto holding = std::make_shared<HoldingDelegate>();
    session->setDelegate(holding);
    activate();
    Peer flood(session->socketPath()), other(session->socketPath());
    for (int i = 0; i < 100; ++i)
        flood.sendJson(R"({"message":{"action":"capture"},"replyID":)" + std::to_string(i) + "}");
    EXPECT_EQ(holding->waitForHeld(4), 4u);
    // Going past four would take time to show, so the test gives it 100 ms. The later count of
    // five, four from the flood and one from the other peer, would expose a sixth.
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // nothing more should come
    other.sendJson(R"({"message":{"action":"capture"},"replyID":500})");
    EXPECT_EQ(holding->waitForHeld(5), 5u) << "the other peer is still heard";
    {
        std::lock_guard lock(holding->mutex);
        EXPECT_EQ(holding->held.size(), 5u);
    }
    ASSERT_EQ(holding->answerAll(), 5u);
    const auto otherReply = other.read();
    ASSERT_TRUE(otherReply);
    EXPECT_EQ(*otherReply->at("replyID").ifInteger(), 500);
    int answered = 0;
    // Replies 0 to 3 are due from the answerAll() above. Each round reads what is due, checking
    // that the ids go up one by one, then answers whatever is held by then, one to four messages,
    // and that number becomes due. If nothing arrives, `due` stays 0, the loop ends and the count
    // of 100 fails.
    for (std::size_t due = 4; due > 0 && answered < 100;) {
        for (; due > 0; --due) {
            const auto reply = flood.read();
            ASSERT_TRUE(reply);
            EXPECT_EQ(*reply->at("replyID").ifInteger(), answered);
            ++answered;
        }
        if (answered < 100 && holding->waitForHeld(1) > 0) due = holding->answerAll();
    }
    EXPECT_EQ(answered, 100);
}

TEST(WatchFrames, RoundTripKeepsTypes) {
    // A boolean, an integer, a fraction, a string and a mixed array, so that a number or a boolean
    // changed on the way through the text has a place to show.
    const foundation::Dictionary value{
        {"b", true}, {"i", 3}, {"r", 0.5}, {"s", "x"}, {"a", foundation::Array{1, "y"}}};
    const auto back = watch::fromJson(watch::toJson(value));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, value);
}

} // namespace

namespace {

// With no runtime folder and a $TMPDIR that names no folder, the socket's
// place is taken below /tmp itself, and one line says why; nothing throws.
TEST(WatchSocketPath, AMissingTemporaryFolderFallsBackToTmpItself) {
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = fs::path("/tmp") / ("vantorelle-" + uid);
    // Looks at the name without following it, so even a link that leads nowhere counts as there
    // before the test and is left alone at the end.
    const bool existed = fs::exists(fs::symlink_status(shared));
    std::string base = (fs::temp_directory_path() / "vantorelle-watch-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(base.data()));
    const fs::path root = base;
    std::ofstream(root / "file").close();
    // Puts the variables back when it goes out of scope, also when an ASSERT leaves the test
    // early. The optional tells a variable that was not set, which is unset again, from one that
    // was set but empty.
    struct Saved {
        std::vector<std::pair<std::string, std::optional<std::string>>> values;
        ~Saved() {
            for (const auto& [name, value] : values)
                value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    } saved;
    for (const char* name :
         {"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME", "VANTORELLE_SYSTEM_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        saved.values.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("VANTORELLE_SYSTEM_RUNTIME_DIR", (root / "no-system-runtime").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // Three ways not to name a folder: a path that does not exist, one that is not absolute, and a
    // plain file.
    for (const fs::path& tmpdir : {root / "gone", fs::path("relative"), root / "file"}) {
        SCOPED_TRACE(tmpdir);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        std::string note;
        fs::path path;
        ASSERT_NO_THROW(path = watch::WatchSession::defaultSocketPath(&note));
        // Another user may hold /tmp's name: then the cache folder.
        EXPECT_TRUE(path == shared / "watch.sock" ||
                    path == root / "cache" / "vantorelle" / "runtime" / "watch.sock")
            << path;
        // A search from the back that may only match at position 0 tests for a prefix: the note
        // has to begin with the variable and the value it rejected.
        EXPECT_EQ(note.rfind("TMPDIR \"" + tmpdir.string() + "\"", 0), 0u) << note;
        EXPECT_NE(note.find("/tmp is used; "), std::string::npos) << note;
        EXPECT_NE(note.find("the program's links are in " + path.parent_path().string()), std::string::npos)
            << note;
    }
    std::error_code ec;
    if (!existed) fs::remove(shared, ec); // only when we made it, and only while it is empty
    fs::remove_all(root, ec);
}

} // namespace
