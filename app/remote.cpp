// vantorelle-remote: the paired remote on the command line. Sends one action
// to the running program over the watch link, waits for its answer and
// prints the icon of every application context that comes within the wait.
// When the program closes the link before the action went out, it connects
// and sends again (within the 5 s).
//
//   vantorelle-remote capture|switch_camera [--wait S]
//
// S: how long to go on listening once answered, 0 to 30 seconds (default 1):
// the program closes a link that sends nothing for 30 s.
//
// Exit 0 answered, 1 nothing listens, 2 usage, 3 no answer (none within 5 s,
// the connect and the send included, or the program hung up first).

#include "platform/foundation/PrintableText.h"
#include "platform/foundation/StandardStreams.h"
#include "platform/watch/WatchFrames.h"
#include "platform/watch/WatchSession.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kAnswerLimit = std::chrono::seconds(5);
constexpr std::int64_t kReplyID = 1;
constexpr double kLongestWait = double(watch::kQuietPeerLimit.count());

int usage() {
    std::fputs("usage: vantorelle-remote capture|switch_camera [--wait S]\n"
               "  S: seconds to go on listening once answered, 0 to 30 (default 1); the program\n"
               "     closes a link that sends nothing for 30 s\n",
               stderr);
    return 2;
}

void printIcon(const foundation::Dictionary& object) {
    const auto context = object.find("applicationContext");
    if (context == object.end() || !context->second.ifDictionary()) return;
    const auto& fields = *context->second.ifDictionary();
    if (auto icon = fields.find("icon"); icon != fields.end() && icon->second.ifString()) {
        // The name as the program sent it, less anything a terminal would act on.
        std::printf("icon: %s\n", foundation::printableText(*icon->second.ifString()).c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) try {
    // Before the socket: it must not take the number of a closed stdout.
    foundation::openClosedStandardStreams();
    // A closed stdout or stderr makes a write fail, not the remote end.
    std::signal(SIGPIPE, SIG_IGN);
    std::string action;
    double waitSeconds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--wait" && i + 1 < argc) {
            char* end = nullptr;
            waitSeconds = std::strtod(argv[++i], &end);
            if (!end || *end || !(waitSeconds >= 0)) return usage(); // nan too
            if (waitSeconds > kLongestWait) {
                std::fprintf(
                    stderr,
                    "vantorelle-remote: --wait %s is longer than the program keeps a quiet link open "
                    "(%.0f s)\n",
                    foundation::printableText(argv[i]).c_str(), kLongestWait);
                return usage();
            }
        } else if ((a == "capture" || a == "switch_camera") && action.empty()) {
            action = a;
        } else {
            return usage();
        }
    }
    if (action.empty()) return usage();

    std::string folderNote;
    const auto path = watch::WatchSession::defaultSocketPath(&folderNote);
    if (!folderNote.empty()) std::fprintf(stderr, "vantorelle-remote: %s\n", folderNote.c_str());
    sockaddr_un address{};
    if (path.native().size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "vantorelle-remote: the socket path %s is too long to connect to\n",
                     path.c_str());
        return 1;
    }
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const std::string frame = watch::encodeFrame(watch::messageObject({{"action", action}}, kReplyID));
    const auto start = Clock::now();
    Clock::time_point end = start + kAnswerLimit;
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            std::fprintf(stderr, "vantorelle-remote: %s\n", std::strerror(errno));
            return 1;
        }
        // A connect waits while the program's queue of connections is full
        // (it is stalled, or flooded), and so may the send: no longer than
        // the time left.
        watch::limitSendsUntil(fd, end);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (errno == EAGAIN) {
                std::fprintf(stderr, "vantorelle-remote: the program is busy: no room on %s within 5 s\n",
                             path.c_str());
                return 3;
            }
            std::fprintf(stderr, "vantorelle-remote: nothing listens on %s\n", path.c_str());
            return 1;
        }
        const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (sent == ssize_t(frame.size())) break;
        const int error = sent < 0 ? errno : 0;
        ::close(fd);
        if (error == EAGAIN) {
            std::fputs("vantorelle-remote: the program is busy: the action was not taken within 5 s\n",
                       stderr);
            return 3;
        }
        // Closed before a byte went out (under a flood of connections the
        // program makes room by closing peers that have said nothing yet):
        // nothing was received, so sending again cannot press twice.
        if ((error != EPIPE && error != ECONNRESET) || Clock::now() >= end) {
            std::fprintf(stderr, "vantorelle-remote: sending failed: %s\n",
                         error ? std::strerror(error) : "cut short");
            return 1;
        }
    }

    std::vector<std::uint8_t> buffer;
    bool answered = false, hungUp = false, oversize = false;
    while (!oversize) {
        for (;;) {
            auto result = watch::FrameReader::take(buffer);
            oversize = result.kind == watch::FrameReader::Kind::oversize;
            if (result.kind != watch::FrameReader::Kind::frame) break;
            const auto object = watch::fromJson(result.payload);
            if (!object) continue;
            printIcon(*object);
            if (auto id = object->find("replyID"); !answered && id != object->end() &&
                                                   id->second.ifInteger() &&
                                                   *id->second.ifInteger() == kReplyID) {
                answered = true;
                end = Clock::now() +
                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(waitSeconds));
            }
        }
        if (oversize) {
            std::fprintf(stderr, "vantorelle-remote: the program sent a frame over %zu KiB\n",
                         watch::kMaxFrameBytes / 1024);
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            hungUp = true;
            break;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
    }
    ::close(fd);
    if (!answered) {
        // Said as it happened: a hang-up can come long before the 5 s are up.
        if (!oversize)
            std::fputs(hungUp ? "vantorelle-remote: the program hung up without answering\n"
                              : "vantorelle-remote: no answer within 5 s\n",
                       stderr);
        return 3;
    }
    return 0;
} catch (const std::filesystem::filesystem_error& e) {
    std::fprintf(stderr, "vantorelle-remote: %s\n", e.what());
    return 1;
}
