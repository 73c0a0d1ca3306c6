// A stand-in for the first program, for the tests of a second start and the
// remote: it holds the instance lock in FOLDER and listens on its
// instance.sock and watch.sock, then says "ready" and waits to be killed.
//
//   stand-in-first-program full|close FOLDER
//
// full: each socket listens with a backlog of 0 and the stand-in fills that
// queue with one connection of its own that it never accepts, so a connect
// finds no room (a program that is stalled, or flooded). close: it accepts
// each connection, reads what comes within 100 ms and closes it without
// answering.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "stand-in: %s: %s\n", what.c_str(), std::strerror(errno));
    return 1;
}

bool fill(sockaddr_un& address, const std::string& path) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "full") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fputs("usage: stand-in-first-program full|close FOLDER\n", stderr);
        return 2;
    }
    const bool full = std::strcmp(argv[1], "full") == 0;
    const std::string folder = argv[2];
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(folder);
    const std::string lockPath = folder + "/instance.lock";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return fail(lockPath);
    std::vector<int> listening;
    for (const char* name : {"instance.sock", "watch.sock"}) {
        const std::string path = folder + "/" + name;
        sockaddr_un address;
        if (!fill(address, path)) return fail(path + " is too long");
        ::unlink(path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, full ? 0 : 16) != 0)
            return fail(path);
        listening.push_back(fd);
        if (!full) continue;
        // A backlog of 0 holds one connection: ours.
        const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (own < 0 || ::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return fail(path + ": the connection that fills the queue");
        // The queue is full once a connect that may not wait finds no room.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (probe < 0 || ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
            errno != EAGAIN)
            return fail(path + ": the queue is not full");
        ::close(probe);
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        if (full) {
            ::pause();
            continue;
        }
        std::vector<pollfd> polls;
        for (int fd : listening)
            polls.push_back({fd, POLLIN, 0});
        if (::poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR) return fail("poll");
        for (const pollfd& p : polls) {
            if (!(p.revents & POLLIN)) continue;
            const int peer = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            pollfd in{peer, POLLIN, 0};
            char buffer[4096];
            while (::poll(&in, 1, 100) > 0 && ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
            }
            ::close(peer);
        }
    }
}
