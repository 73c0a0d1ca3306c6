#pragma once
// The messages between the program and vantorelle-heic-encoder, over a
// sequenced-packet socket: the program sends a job's memory file, the helper
// answers with a memory file holding the coded HEIF file, sealed against
// change, or an error.

#include <cstddef>
#include <cstdint>

namespace image::internal {

inline constexpr std::uint32_t kHeicRequestMagic = 0x51434856; // "VHCQ"
inline constexpr std::uint32_t kHeicReplyMagic = 0x52434856;   // "VHCR"

struct HeicRequest {
    std::uint32_t magic = kHeicRequestMagic;
    std::uint64_t size = 0; ///< bytes of the job in the file sent with it
};

struct HeicReply {
    std::uint32_t magic = kHeicReplyMagic;
    std::int32_t ok = 0;
    std::uint64_t size = 0; ///< bytes of the coded file sent with it
    char error[240] = {};
};

/// One message and, when `fd` is not -1, the descriptor with it; false when the peer is gone.
bool sendMessage(int socket, const void* message, std::size_t size, int fd);
/// One message of exactly `size` bytes and the descriptor sent with it (-1
/// when none came); 0 when the peer has closed, -1 on any fault.
int receiveMessage(int socket, void* message, std::size_t size, int* fd);

/// A memory file that can be shared with another process, or -1;
/// `sealable` lets it be sealed (F_ADD_SEALS) once written.
int createMemoryFile(const char* name, std::size_t size, bool sealable = false);

} // namespace image::internal
