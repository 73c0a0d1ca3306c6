// vantorelle-heic-encoder: codes the HEVC pictures of the program's HEIC
// files, one job after another, on the socket it is given as its standard
// input. The program ends it (by closing the socket) before the memory x265
// keeps of every encoder adds up. Not meant to be run by hand.

#include "platform/image/internal/HeicEncodeJob.h"
#include "platform/image/internal/HeicEncoderProtocol.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

using namespace image::internal;

namespace {

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool answer(int socket, const std::string& error) {
    HeicReply reply;
    const std::size_t n = std::min(error.size(), sizeof reply.error - 1);
    std::memcpy(reply.error, error.data(), n);
    return sendMessage(socket, &reply, sizeof reply, -1);
}

bool serve(int socket, const HeicRequest& request, int jobFile) {
    struct stat st {};
    if (jobFile < 0 || ::fstat(jobFile, &st) != 0 || request.magic != kHeicRequestMagic ||
        request.size == 0 || static_cast<std::uint64_t>(st.st_size) < request.size)
        return answer(socket, "HEIC encoder helper: bad request");
    void* mapped = ::mmap(nullptr, request.size, PROT_READ, MAP_SHARED, jobFile, 0);
    if (mapped == MAP_FAILED)
        return answer(socket, std::string("HEIC encoder helper: ") + std::strerror(errno));
    std::string error;
    const auto file = encodeHeicJob(static_cast<const std::uint8_t*>(mapped), request.size, &error);
    ::munmap(mapped, request.size);
    if (!file) return answer(socket, error);
    const int out = createMemoryFile("vantorelle-heic", 0, true);
    if (out < 0 || !writeAll(out, file->data(), file->size()) ||
        ::fcntl(out, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        if (out >= 0) ::close(out);
        return answer(socket, std::string("HEIC encoder helper: ") + std::strerror(errno));
    }
    HeicReply reply;
    reply.ok = 1;
    reply.size = file->size();
    const bool sent = sendMessage(socket, &reply, sizeof reply, out);
    ::close(out);
    return sent;
}

} // namespace

int main() {
    constexpr int socket = 0;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
        std::fprintf(stderr, "vantorelle-heic-encoder: started by the vantorelle program only\n");
        return 2;
    }
    for (;;) {
        HeicRequest request;
        int jobFile = -1;
        const int got = receiveMessage(socket, &request, sizeof request, &jobFile);
        if (got == 0) return 0; // the program is done with this helper
        if (got < 0) return 1;
        const bool sent = serve(socket, request, jobFile);
        if (jobFile >= 0) ::close(jobFile);
        if (!sent) return 1;
    }
}
