/*
 * Moves bytes between peer sockets and their buffers without blocking, and picks which peer gives
 * up its place to a newcomer. Reading marks when a peer was last heard, and sending marks when a
 * queued reply has fully left; the choice of place rests on those marks. Nothing here closes a
 * socket: callers act on a false result or a returned iterator.
 */
#include "platform/watch/internal/WatchPeers.h"

#include "platform/watch/WatchFrames.h"

#include <cerrno>

#include <sys/socket.h>

namespace watch::internal {

namespace {

// Read from one peer per round, so every peer is read in turn.
constexpr std::size_t kReadPerRound = kMaxFrameBytes + 4 + 4096;

} // namespace

bool readFrom(Peer& peer, Clock::time_point now) {
    std::uint8_t chunk[4096];
    std::size_t taken = 0;
    while (!peer.hungUp && taken < kReadPerRound && peer.buffer.size() < kReadPerRound) {
        const ssize_t n = ::recv(peer.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            peer.buffer.insert(peer.buffer.end(), chunk, chunk + n);
            taken += std::size_t(n);
            peer.lastHeard = now;
            peer.hasSent = true;
            continue;
        }
        if (n == 0) {
            // End of input is not a failure: what is already buffered can still be answered, so
            // the result stays true.
            peer.hungUp = true;
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
    }
    return true;
}

bool flush(Peer& peer) {
    while (!peer.out.empty()) {
        const ssize_t n = ::send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            peer.out.erase(0, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer leaves the rest in `out` for a later call.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    if (peer.replyQueued) peer.hasBeenAnswered = true;
    return true;
}

std::vector<Peer>::iterator placeForNewcomer(std::vector<Peer>& peers, Clock::time_point now) {
    // Each pass either returns or marks one more peer as having sent, so the loop ends.
    for (;;) {
        auto silent = peers.end();
        for (auto it = peers.begin(); it != peers.end(); ++it)
            if (!it->hasSent && (silent == peers.end() || it->connected < silent->connected)) silent = it;
        if (silent == peers.end()) break;
        // A remote sends its frame as it connects, but the frame may not have
        // been read yet: judged by what it sent, it keeps its place.
        if (!readFrom(*silent, now) || !silent->hasSent) return silent;
    }
    auto quietest = peers.end();
    for (auto it = peers.begin(); it != peers.end(); ++it) {
        // An unanswered peer connected 0.4 s ago is skipped; from exactly 1 s on it can be chosen.
        const bool waitsForAnswer = !it->hasBeenAnswered && now - it->connected < kNewcomerGrace;
        if (waitsForAnswer) continue;
        if (quietest == peers.end() || it->lastHeard < quietest->lastHeard) quietest = it;
    }
    return quietest;
}

} // namespace watch::internal
