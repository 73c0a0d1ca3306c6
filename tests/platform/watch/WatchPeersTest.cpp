// Whose place a newcomer takes when all eight are taken, over socket pairs:
// the peers' ends are handed to the rules, the test writes and reads the
// other ends, and the clock is given, so nothing here waits.

#include "platform/watch/internal/WatchPeers.h"
#include "platform/watch/WatchFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using watch::internal::Clock;
using watch::internal::Peer;
using namespace std::chrono_literals;

class WatchPeers : public ::testing::Test {
protected:
    ~WatchPeers() override {
        for (auto& p : peers)
            ::close(p.fd);
        for (int fd : others)
            ::close(fd);
    }
    /// A peer connected at `connected`; returns the id of its far end.
    std::uint64_t add(Clock::time_point connected) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Peer peer;
        peer.fd = pair[0];
        peer.id = others.size();
        peer.connected = peer.lastHeard = connected;
        others.push_back(pair[1]);
        peers.push_back(std::move(peer));
        return peers.back().id;
    }
    void send(std::uint64_t id, const std::string& bytes) {
        ASSERT_EQ(::send(others[id], bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    Peer& peer(std::uint64_t id) {
        return *std::find_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.id == id; });
    }
    /// The peer whose place the next newcomer takes (closed and gone), or
    /// nothing when the newcomer is turned away.
    std::optional<std::uint64_t> placeNewcomer(Clock::time_point now) {
        const auto victim = watch::internal::placeForNewcomer(peers, now);
        if (victim == peers.end()) return std::nullopt;
        const std::uint64_t id = victim->id;
        ::close(victim->fd);
        peers.erase(victim);
        return id;
    }

    std::vector<Peer> peers;
    std::vector<int> others; // the far ends, by peer id
    const Clock::time_point t0 = Clock::now();
};

// A flood of silent connections dropped the remote whose frame waited unread
// (it still counted as silent): it is read before it is judged, and keeps its
// place while the silent ones give way, the longest connected first.
TEST_F(WatchPeers, ANewcomerWithAWaitingFrameIsKeptWhileSilentOnesAreDropped) {
    const std::string frame = watch::encodeFrame(watch::messageObject({{"action", "capture"}}, 1));
    const auto remote = add(t0);
    send(remote, frame);
    for (int i = 1; i < 8; ++i)
        add(t0 + i * 1ms);
    std::vector<std::uint64_t> dropped;
    for (int i = 8; i < 40; ++i) {
        const auto now = t0 + i * 1ms;
        const auto victim = placeNewcomer(now);
        ASSERT_TRUE(victim) << "a silent peer could give way";
        dropped.push_back(*victim);
        add(now);
    }
    ASSERT_EQ(std::count(dropped.begin(), dropped.end(), remote), 0) << "the remote gave way";
    for (std::size_t i = 0; i < dropped.size(); ++i)
        EXPECT_EQ(dropped[i], i + 1) << "the longest connected silent peer gives way first";
    Peer& kept = peer(remote);
    EXPECT_TRUE(kept.hasSent);
    const auto taken = watch::FrameReader::take(kept.buffer);
    ASSERT_EQ(taken.kind, watch::FrameReader::Kind::frame);
    EXPECT_EQ(taken.payload, frame.substr(4)) << "the frame read is the remote's, whole";
}

// Among peers that have sent something: the one that has sent nothing for the
// longest gives way, except one in its first second still waiting for its
// first answer; when every place is such a one, the newcomer is turned away.
TEST_F(WatchPeers, APeerWaitingForItsFirstAnswerKeepsItsPlace) {
    struct Case {
        const char* name;
        bool answered;
        std::chrono::milliseconds age; // of the waiting peer, when the newcomer comes
        bool keeps;
    };
    const Case cases[] = {
        {"waiting in its first second", false, 500ms, true},
        {"answered in its first second", true, 500ms, false},
        {"waiting past its first second", false, 1500ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto& p : peers)
            ::close(p.fd);
        peers.clear();
        const auto now = t0 + 10s;
        // Seven floods that go on sending and have had their answers.
        for (int i = 0; i < 7; ++i) {
            const auto id = add(now - 5s);
            send(id, "x");
            ASSERT_TRUE(watch::internal::readFrom(peer(id), now - 100ms + i * 10ms));
            peer(id).hasBeenAnswered = true;
        }
        // The remote, quiet since its one frame.
        const auto remote = add(now - c.age);
        send(remote, "x");
        ASSERT_TRUE(watch::internal::readFrom(peer(remote), now - c.age));
        peer(remote).hasBeenAnswered = c.answered;
        const auto victim = placeNewcomer(now);
        ASSERT_TRUE(victim);
        EXPECT_EQ(*victim == remote, !c.keeps) << "gave way: " << *victim;
        if (c.keeps) {
            EXPECT_EQ(*victim, remote - 7) << "the flood quiet the longest";
        }
    }
    // Every place waiting for its first answer: the newcomer is turned away.
    for (auto& p : peers) {
        p.hasBeenAnswered = false;
        p.connected = t0 + 10s - 100ms;
    }
    EXPECT_FALSE(placeNewcomer(t0 + 10s));
}

// The peer has had its answer once the reply queued for it has gone out.
TEST_F(WatchPeers, AReplySentWholeCountsAsTheAnswer) {
    const auto id = add(t0);
    Peer& p = peer(id);
    p.out = "context";
    ASSERT_TRUE(watch::internal::flush(p));
    EXPECT_FALSE(p.hasBeenAnswered) << "a context is no answer";
    p.out = "reply";
    p.replyQueued = true;
    ASSERT_TRUE(watch::internal::flush(p));
    EXPECT_TRUE(p.out.empty());
    EXPECT_TRUE(p.hasBeenAnswered);
}

} // namespace
