/*
 * Passes a fixed-size message with at most one file descriptor over a socket, and makes the memory
 * files whose descriptors travel that way. Picture data stays in those files; the socket carries
 * only the small request and reply. No state is kept, and the caller closes any descriptor it is
 * given.
 */
#include "platform/image/internal/HeicEncoderProtocol.h"

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace image::internal {

bool sendMessage(int socket, const void* message, std::size_t size, int fd) {
    iovec io{const_cast<void*>(message), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    // MSG_NOSIGNAL turns a peer that has gone into a false return instead of SIGPIPE.
    do
        n = ::sendmsg(socket, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

int receiveMessage(int socket, void* message, std::size_t size, int* fd) {
    *fd = -1;
    iovec io{message, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = ::recvmsg(socket, &m, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    // After a failed recvmsg the control buffer was not filled, hence n >= 0.
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); n >= 0 && c; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(fd, CMSG_DATA(c), sizeof *fd);
    if (n == 0) return 0;
    // An overlong message also gives n == size; only MSG_TRUNC tells it apart.
    if (n == static_cast<ssize_t>(size) && !(m.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return 1;
    // The kernel has already opened the descriptor here, so a rejected message would leak it.
    // After a failed recvmsg it is still -1, so errno reaches the caller untouched.
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
    return -1;
}

int createMemoryFile(const char* name, std::size_t size, bool sealable) {
    const int fd = ::memfd_create(name, MFD_CLOEXEC | (sealable ? MFD_ALLOW_SEALING : 0u));
    if (fd < 0) return -1;
    // A new memory file is empty, and touching a mapping past its end faults.
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace image::internal
