#pragma once
// An X server of a test's own, so that no test touches the user's display.

#include <csignal>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testx {

/// An X server of one screen `size` ("1366x768"), or of several X screens
/// of those sizes: the display it took, from -displayfd; empty when it did
/// not start.
class PrivateXvfb {
public:
    explicit PrivateXvfb(const std::string& size) : PrivateXvfb(std::vector<std::string>{size}) {}
    explicit PrivateXvfb(const std::vector<std::string>& sizes) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> arguments{"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"};
        for (std::size_t i = 0; i < sizes.size(); ++i)
            arguments.insert(arguments.end(), {"-screen", std::to_string(i), sizes[i] + "x24"});
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            ::execvp("Xvfb", argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~PrivateXvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateXvfb(const PrivateXvfb&) = delete;
    PrivateXvfb& operator=(const PrivateXvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace testx
