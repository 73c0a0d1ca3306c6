#pragma once
// The watch session's peers: what one has sent, and whose place a newcomer
// takes when every place is taken. Apart from the session so that tests can
// hand it peers over socket pairs of their own. Called with the session's
// lock held (or by one thread alone).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch::internal {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPeers = 8;
// A newcomer that has sent something keeps its place this long while it
// waits for its first answer, whoever comes after it.
constexpr auto kNewcomerGrace = std::chrono::seconds(1);

struct Peer {
    int fd = -1;
    std::uint64_t id = 0;
    std::vector<std::uint8_t> buffer;
    std::string out; // bytes not yet taken by the peer
    int inFlight = 0;
    int badFrameLines = 0;
    Clock::time_point connected, lastHeard;
    std::optional<Clock::time_point> stalledSince;
    bool hasSent = false;
    // A reply waits in `out`; once `out` has gone, the peer has had an answer.
    bool replyQueued = false;
    bool hasBeenAnswered = false;
    // Sends nothing more: it stays until what it asked is answered.
    bool hungUp = false;
};

/// Reads at most one round's share of what the peer sent (heard at `now`);
/// false when the peer is to be closed.
bool readFrom(Peer& peer, Clock::time_point now);

/// Sends what waits for the peer, as far as it takes it now; false when the
/// peer is to be closed.
bool flush(Peer& peer);

/// Whose place a newcomer takes when every place is taken: a peer that has
/// sent nothing, the longest connected first (what it may have sent is read
/// before it is judged silent); else the one that has sent nothing for the
/// longest, but never one in its first second that has sent something and
/// not yet had an answer (a remote waiting for it). None when every place
/// is such a one.
std::vector<Peer>::iterator placeForNewcomer(std::vector<Peer>& peers, Clock::time_point now);

} // namespace watch::internal
