// A stand-in for vantorelle-heic-encoder that misbehaves as a helper can,
// given to the HEIC service as its helper command by the tests:
//
//   heic-helper-stand-in <behaviour> [<once-file>]
//
// With <once-file>, only the helper that makes that file misbehaves, on its
// first picture; every other one codes as the real helper does. Behaviours:
//   stops             stops itself (SIGSTOP) on its picture
//   sleeps            sleeps an hour on its picture
//   huge-size         answers "ok" with a size of 2^62 and a small file
//   huge-file         answers "ok" with a size of 2^40 and a sparse file that long
//   no-bytes          answers "ok" with a size of 0
//   not-heif          answers "ok" with bytes that are not a HEIF file
//   unsealed          answers with its coded file in a memory file it did not seal
//   refuses           answers that it could not code the picture, as the
//                     helper does when its memory file cannot be sealed
//   codes-then-fails  codes every picture, then exits with status 23, as a
//                     helper does whose sanitizer found a leak

#include "platform/image/internal/HeicEncodeJob.h"
#include "platform/image/internal/HeicEncoderProtocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace image::internal;

namespace {

bool refuse(int socket) {
    HeicReply reply;
    const char error[] = "HEIC encoder helper: Device or resource busy";
    std::memcpy(reply.error, error, sizeof error);
    return sendMessage(socket, &reply, sizeof reply, -1);
}

bool answer(int socket, std::uint64_t size, const std::vector<std::uint8_t>& bytes, bool seal,
            off_t length = 0) {
    const int out = createMemoryFile("heic-helper-stand-in", 0, true);
    if (out < 0) return false;
    bool ok = bytes.empty() || ::write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    if (length > 0) ok = ok && ::ftruncate(out, length) == 0;
    if (seal)
        ok = ok && ::fcntl(out, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    HeicReply reply;
    reply.ok = 1;
    reply.size = size;
    ok = ok && sendMessage(socket, &reply, sizeof reply, out);
    ::close(out);
    return ok;
}

std::vector<std::uint8_t> coded(const HeicRequest& request, int jobFile) {
    void* mapped = ::mmap(nullptr, request.size, PROT_READ, MAP_SHARED, jobFile, 0);
    if (mapped == MAP_FAILED) return {};
    std::string error;
    auto file = encodeHeicJob(static_cast<const std::uint8_t*>(mapped), request.size, &error);
    ::munmap(mapped, request.size);
    return file ? *file : std::vector<std::uint8_t>{};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string behaviour = argv[1];
    bool misbehave = argc < 3 || ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) >= 0;
    constexpr int socket = 0;
    for (;;) {
        HeicRequest request;
        int jobFile = -1;
        const int got = receiveMessage(socket, &request, sizeof request, &jobFile);
        if (got == 0) return behaviour == "codes-then-fails" ? 23 : 0;
        if (got < 0 || jobFile < 0) return 1;
        const std::vector<std::uint8_t> file = coded(request, jobFile);
        ::close(jobFile);
        bool sent = false;
        if (!misbehave || behaviour == "codes-then-fails") {
            sent = answer(socket, file.size(), file, true);
        } else if (behaviour == "stops") {
            ::raise(SIGSTOP);
            ::pause();
        } else if (behaviour == "sleeps") {
            ::sleep(3600);
        } else if (behaviour == "huge-size") {
            sent = answer(socket, std::uint64_t(1) << 62, file, true);
        } else if (behaviour == "huge-file") {
            sent = answer(socket, std::uint64_t(1) << 40, file, true, off_t(1) << 40);
        } else if (behaviour == "no-bytes") {
            sent = answer(socket, 0, {}, true);
        } else if (behaviour == "not-heif") {
            const std::string text = "these bytes are not a HEIF file, only a line of text";
            sent = answer(socket, text.size(), {text.begin(), text.end()}, true);
        } else if (behaviour == "unsealed") {
            sent = answer(socket, file.size(), file, false);
        } else if (behaviour == "refuses") {
            sent = refuse(socket);
        }
        misbehave = false;
        if (!sent) return 1;
    }
}
