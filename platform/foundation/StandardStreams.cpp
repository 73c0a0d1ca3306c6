#include "platform/foundation/StandardStreams.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace foundation {

void openClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the closed one; without /dev/null the
        // stream stays closed (and a write to it fails).
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace foundation
