#pragma once
// The watch link's wire format, shared by the session and the remote: a
// 4-byte big-endian length, then one JSON object of at most 64 KiB nested at
// most 16 deep. Any thread.

#include "platform/foundation/PropertyList.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace watch {

constexpr std::size_t kMaxFrameBytes = 64 * 1024;
constexpr int kMaxNesting = 16;

/// Cuts one frame off the front of a byte buffer.
struct FrameReader {
    enum class Kind { frame, incomplete, oversize };
    struct Result {
        Kind kind = Kind::incomplete;
        std::string payload;
    };
    static Result take(std::vector<std::uint8_t>& buffer);
};

/// Bounds a socket's connect and sends by `deadline` (at least 1 ms from
/// now): with the peer's queue full they fail with EAGAIN then, instead of
/// waiting for it.
void limitSendsUntil(int fd, std::chrono::steady_clock::time_point deadline);

/// The length prefix and the object's compact JSON.
std::string encodeFrame(const foundation::Dictionary& object);

/// A property-list dictionary as JSON text, and back (objects only; numbers
/// without a fraction become integers). Nothing, with the reason, for text
/// that is not a JSON object or nests too deep.
std::string toJson(const foundation::Dictionary& object);
std::optional<foundation::Dictionary> fromJson(const std::string& text, std::string* error = nullptr);

/// {"message":{...},"replyID":n}: the message, and the reply id when the
/// frame has one.
struct Incoming {
    foundation::Dictionary message;
    std::optional<std::int64_t> replyID;
};
std::optional<Incoming> parseIncoming(const std::string& payload, std::string* error);

foundation::Dictionary contextObject(const foundation::Dictionary& context);
foundation::Dictionary replyObject(std::int64_t replyID, const foundation::Dictionary& reply);
foundation::Dictionary messageObject(const foundation::Dictionary& message, std::int64_t replyID);

} // namespace watch
