// The programs in the environments people really start them in: the home,
// runtime and temporary folders unset, empty, relative, shared or missing,
// a linked user-dirs.dirs, and output streams whose reader has gone. Each
// row says where the program keeps its links and its library, and what it
// says. No row reaches the machine's own /run/user/<uid>: the stand-in for
// it is a folder of the test's own, or a missing one.

#include "platform/foundation/UserFolders.h"
#include "tests/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// A uid the password database does not list (a container's user, say).
constexpr uid_t kUnlistedUser = 54321;

/// One start of a program: both output streams go to a file (or, with
/// `closedPipe`, to a pipe whose reader is already closed).
class Start {
public:
    struct Options {
        fs::path cwd;
        std::optional<uid_t> user; // run as this uid and gid (needs root)
        bool closedPipe = false;
        int closedFrom = 3; // started with descriptors closedFrom to 2 closed (the output file unused)
    };

    Start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
          const fs::path& output, const Options& options)
        : output_(output) {
        int pipe[2] = {-1, -1};
        if (options.closedPipe && ::pipe2(pipe, O_CLOEXEC) != 0) std::abort();
        const int file = options.closedPipe ? -1 : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int to = options.closedPipe ? pipe[1] : file;
            if (options.closedPipe) ::close(pipe[0]);
            ::dup2(to, 1);
            ::dup2(to, 2);
            for (int fd = options.closedFrom; fd <= 2; ++fd)
                ::close(fd);
            if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
            if (options.user && (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 ||
                                 ::setuid(*options.user) != 0))
                _exit(126);
            std::vector<std::string> pairs;
            for (const auto& [name, value] : environment)
                pairs.push_back(name + "=" + value);
            std::vector<char*> args, env;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (auto& e : pairs)
                env.push_back(e.data());
            env.push_back(nullptr);
            ::execve(args[0], args.data(), env.data());
            _exit(127);
        }
        if (options.closedPipe) {
            ::close(pipe[0]);
            ::close(pipe[1]);
        }
        if (file >= 0) ::close(file);
    }
    ~Start() {
        if (!ended_) {
            ::kill(-pid_, SIGKILL);
            status(10);
        }
        // Under the sanitizers, a helper's report.
        if (std::regex_search(said(), std::regex("HEIC encoder helper [0-9]+ failed")))
            ADD_FAILURE() << "a HEIC encoder helper of the program failed:\n" << said();
    }
    Start(const Start&) = delete;
    Start& operator=(const Start&) = delete;

    /// What it said so far.
    std::string said() const {
        std::ifstream in(output_);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    /// Whether it said `text` within the time.
    bool says(const std::string& text, double seconds) const {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (said().find(text) == std::string::npos) {
            if (ended_ || Clock::now() > deadline) return said().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    /// The exit status (128 + the signal that ended it), or -1 when it did
    /// not end within the time.
    int status(double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (!ended_ && Clock::now() < deadline) {
            int raw = 0;
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                ended_ = true;
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ended_ ? status_ : -1;
    }
    void signal(int sig) const { ::kill(pid_, sig); }

private:
    fs::path output_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

/// Whether `user` reaches `path` (every folder above it searchable) with
/// `mode` (access's R_OK, X_OK).
bool reachableBy(uid_t user, const fs::path& path, int mode) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(2);
        _exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// One start of one of the programs, and the status it ends with.
struct ProgramRow {
    const char* name;
    std::vector<std::string> argv;
    int status;
};

fs::path makeFolder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Others may enter: the rows run as an unlisted user reach their own folders in it.
        makeFolder(root_.path(), 0755);
        base_ = {{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
                 {"QT_QPA_PLATFORM", "offscreen"},
                 {"HOME", (root_.path() / "home").string()},
                 {"TMPDIR", makeFolder(root_.path() / "tmp", 01777).string()},
                 {"XDG_RUNTIME_DIR", makeFolder(root_.path() / "runtime", 0700).string()},
                 {foundation::systemRuntimeFolderVariable, (root_.path() / "no-system-runtime").string()}};
        if (const char* r = std::getenv("VANTORELLE_RESOURCES")) base_["VANTORELLE_RESOURCES"] = r;
        makeFolder(root_.path() / "home", 0755);
    }

    /// The base environment with `changes` made (nullopt removes a variable).
    std::map<std::string, std::string>
    env(const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) const {
        auto all = base_;
        for (const auto& [name, value] : changes)
            if (value)
                all[name] = *value;
            else
                all.erase(name);
        return all;
    }

    fs::path at(const std::string& relative) const { return root_.path() / relative; }
    std::string output(const std::string& name) const { return (root_.path() / (name + ".txt")).string(); }

    testfolders::ScopedFolder root_{"vantorelle-env"};
    std::map<std::string, std::string> base_;
};

// Where each program keeps the single-instance and watch links, and what it
// says, in one environment; the camera starts, shows its first frame and
// quits, and the remote looks for it in the same place.
TEST_F(EnvironmentTest, EachProgramFindsItsLinkFolderInEveryEnvironment) {
    const std::string uid = std::to_string(::getuid());
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::optional<std::string>>> changes;
        std::string links; // below the test's folder, or absolute
        std::string said;  // a part of the one line, or "" for none
    };
    const std::string system = at("system").string();
    const std::string shared = at("shared").string();
    const std::string systemTmp = "/tmp/vantorelle-" + uid;
    const std::vector<Row> rows = {
        {"runtimeSet", {}, "runtime/vantorelle", ""},
        // The start from cron, ssh or env -i meets the desktop's in the
        // folder the system makes for the user.
        {"runtimeUnset",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         ""},
        {"runtimeEmpty",
         {{"XDG_RUNTIME_DIR", ""}, {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         ""},
        {"runtimeRelative",
         {{"XDG_RUNTIME_DIR", "runtime"}, {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         "XDG_RUNTIME_DIR \"runtime\" is not an absolute path"},
        {"runtimeShared",
         {{"XDG_RUNTIME_DIR", shared}, {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         "is not private (mode 1777, not 0700)"},
        {"runtimeSharedWithoutASystemFolder",
         {{"XDG_RUNTIME_DIR", shared}},
         "tmp/vantorelle-" + uid,
         "is not private (mode 1777, not 0700)"},
        {"runtimeUnsetWithoutASystemFolder",
         {{"XDG_RUNTIME_DIR", std::nullopt}},
         "tmp/vantorelle-" + uid,
         ""},
        // A missing temporary folder: not needed where the system's runtime folder is.
        {"tmpdirMissing",
         {{"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", at("gone").string()},
          {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         ""},
        {"tmpdirAFile",
         {{"XDG_RUNTIME_DIR", std::nullopt},
          {"TMPDIR", at("home/file").string()},
          {foundation::systemRuntimeFolderVariable, system}},
         "system/vantorelle",
         ""},
        // Without a runtime folder the links go to the temporary folder: a
        // $TMPDIR that names none gives /tmp, with one line.
        {"tmpdirMissingWithoutARuntimeFolder",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", at("gone").string()}},
         systemTmp,
         "TMPDIR \"" + at("gone").string() + "\": No such file or directory; /tmp is used"},
        {"tmpdirRelativeWithoutARuntimeFolder",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", "tmp"}},
         systemTmp,
         "TMPDIR \"tmp\" is not an absolute path; /tmp is used"},
        {"tmpdirAFileWithoutARuntimeFolder",
         {{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", at("home/file").string()}},
         systemTmp,
         "TMPDIR \"" + at("home/file").string() + "\" is not a folder; /tmp is used"},
    };
    // The rows that reach the machine's own /tmp/vantorelle-<uid> leave it as
    // they found it, and wait for no program of this user that runs there.
    const bool systemTmpWasThere = fs::exists(systemTmp);
    const bool systemTmpInUse = [&] {
        const int fd = ::open((systemTmp + "/instance.lock").c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        return held;
    }();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.links == systemTmp && systemTmpInUse) {
            std::printf("%s: skipped, a program of this user runs in %s\n", row.name, systemTmp.c_str());
            continue;
        }
        makeFolder(at("system"), 0700);
        makeFolder(at("shared"), 01777);
        std::ofstream(at("home/file")) << "";
        const auto environment = env(row.changes);
        const std::string& links = row.links;
        {
            Start camera({VANTORELLE_PROGRAM, "--quit-after-first-frame"}, environment, output(row.name),
                         {root_.path(), std::nullopt});
            EXPECT_EQ(camera.status(120), 0) << camera.said();
            const std::string said = camera.said();
            EXPECT_NE(said.find("first frame:"), std::string::npos) << said;
            EXPECT_TRUE(fs::exists(at(links) / "instance.lock")) << said;
            if (!row.said.empty()) {
                EXPECT_NE(said.find(row.said), std::string::npos) << said;
                EXPECT_NE(said.find("the program's links are in " + at(links).string()), std::string::npos)
                    << said;
            } else {
                // (Qt says its own about XDG_RUNTIME_DIR.)
                EXPECT_EQ(said.find("vantorelle: XDG_RUNTIME_DIR"), std::string::npos) << said;
                EXPECT_EQ(said.find("vantorelle: TMPDIR"), std::string::npos) << said;
            }
            EXPECT_TRUE(fs::exists(at("home/Pictures/Vantorelle"))) << said;
        }
        {
            Start remote({VANTORELLE_REMOTE, "capture"}, environment,
                         output(std::string(row.name) + "-remote"), {root_.path(), std::nullopt});
            EXPECT_EQ(remote.status(30), 1);
            EXPECT_NE(remote.said().find("nothing listens on " + (at(links) / "watch.sock").string()),
                      std::string::npos)
                << remote.said();
        }
        if (!systemTmpWasThere) fs::remove_all(systemTmp);
        fs::remove_all(at("system"));
        fs::remove_all(at("shared"));
        fs::remove_all(at("runtime") / "vantorelle");
        fs::remove_all(at("tmp"));
        makeFolder(at("tmp"), 01777);
    }
}

// A start without XDG_RUNTIME_DIR (from cron, ssh or env -i) beside the
// desktop's, which has it: the second start and the remote reach the first
// program instead of opening a second window.
TEST_F(EnvironmentTest, AStartWithoutARuntimeFolderMeetsTheDesktopsStart) {
    const std::string system = makeFolder(at("system"), 0700).string();
    Start desktop({VANTORELLE_PROGRAM}, env({{"XDG_RUNTIME_DIR", system}}), output("desktop"), {});
    const auto plain =
        env({{"XDG_RUNTIME_DIR", std::nullopt}, {foundation::systemRuntimeFolderVariable, system}});
    // Both links are ready once the window is.
    for (const auto deadline = Clock::now() + std::chrono::seconds(60);
         !(fs::exists(at("system/vantorelle/watch.sock")) &&
           fs::exists(at("system/vantorelle/instance.sock"))) &&
         Clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(at("system/vantorelle/watch.sock"))) << desktop.said();
    Start second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, plain, output("second"), {});
    EXPECT_EQ(second.status(30), 0) << "a second window: " << second.said();
    Start remote({VANTORELLE_REMOTE, "switch_camera"}, plain, output("remote"), {});
    EXPECT_EQ(remote.status(30), 0) << remote.said();
    desktop.signal(SIGTERM);
    EXPECT_EQ(desktop.status(60), 0) << desktop.said();
}

// With neither HOME nor a password entry the program says so in one line
// and keeps no library, in /tmp or anywhere.
TEST_F(EnvironmentTest, WithoutAnyHomeThereIsNoLibraryAndOneLineSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as an unlisted user";
    // A checkout below a folder only its owner may enter (a clone in /root or
    // in a home, both 0700) is out of that user's reach: it runs copies of
    // the programs and their resources in the test's folder.
    std::string program = VANTORELLE_PROGRAM, remoteProgram = VANTORELLE_REMOTE;
    fs::path resources = base_.count("VANTORELLE_RESOURCES") ? base_["VANTORELLE_RESOURCES"] : "";
    const auto reachable = [&] {
        return reachableBy(kUnlistedUser, program, X_OK) && reachableBy(kUnlistedUser, remoteProgram, X_OK) &&
               (resources.empty() || reachableBy(kUnlistedUser, resources / "devices", R_OK | X_OK));
    };
    if (!reachable()) {
        const fs::path copies = makeFolder(at("programs"), 0755);
        for (std::string* file : {&program, &remoteProgram}) {
            const fs::path copy = copies / fs::path(*file).filename();
            fs::copy_file(*file, copy);
            *file = copy.string();
        }
        // The program's shared library of the build tree (the widget kit's),
        // which its run path names there.
        fs::copy(fs::path(VANTORELLE_BUILD_DIR) / "lib", copies / "lib", fs::copy_options::recursive);
        base_["LD_LIBRARY_PATH"] = (copies / "lib").string();
        if (!resources.empty()) {
            fs::copy(resources, copies / "resources", fs::copy_options::recursive);
            resources = copies / "resources";
            base_["VANTORELLE_RESOURCES"] = resources.string();
        }
        if (!reachable())
            GTEST_SKIP() << "uid " << kUnlistedUser << " cannot reach " << copies
                         << ": a folder above it is closed to it";
    }
    const fs::path runtime = at("other-runtime");
    makeFolder(runtime, 0700);
    ASSERT_EQ(::chown(runtime.c_str(), kUnlistedUser, kUnlistedUser), 0);
    struct stat before {};
    const bool tmpPicturesBefore = ::lstat("/tmp/Pictures", &before) == 0;
    const std::vector<std::pair<const char*, std::optional<std::string>>> homes = {
        {"unset", std::nullopt}, {"empty", ""}, {"relative", "home"}};
    for (const auto& [name, home] : homes) {
        SCOPED_TRACE(name);
        const auto environment = env({{"HOME", home}, {"XDG_RUNTIME_DIR", runtime.string()}});
        Start camera({program, "--quit-after-first-frame"}, environment, output(name),
                     {root_.path(), kUnlistedUser});
        EXPECT_EQ(camera.status(120), 0) << camera.said();
        const std::string said = camera.said();
        const std::string line =
            "and uid " + std::to_string(kUnlistedUser) + " has no password entry); no library is kept\n";
        EXPECT_NE(said.find("cannot open the library: no home folder (HOME "), std::string::npos) << said;
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find("no home folder"), said.rfind("no home folder")) << "said once: " << said;
        EXPECT_NE(said.find("vantorelle: user defaults are kept only while the program runs"),
                  std::string::npos)
            << said;
        struct stat st {};
        if (::lstat("/tmp/Pictures", &st) == 0 && !tmpPicturesBefore) {
            EXPECT_NE(st.st_uid, kUnlistedUser) << "a library in /tmp/Pictures";
        }
        EXPECT_FALSE(fs::exists(at("home/Pictures"))) << "a library below the working folder";
        Start remote({remoteProgram, "capture"}, environment, output(std::string(name) + "-remote"),
                     {root_.path(), kUnlistedUser});
        EXPECT_EQ(remote.status(30), 1) << remote.said();
    }
}

// Dotfile managers keep user-dirs.dirs as a link: what it names is read when
// it is a regular file, and only then.
TEST_F(EnvironmentTest, ALinkedUserDirsFileIsFollowedToARegularFileOnly) {
    const fs::path dotfiles = makeFolder(at("dotfiles"), 0755);
    std::ofstream(dotfiles / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    ASSERT_EQ(::mkfifo((dotfiles / "fifo").c_str(), 0600), 0);
    makeFolder(at("home/.config"), 0755);
    struct Row {
        const char* name;
        fs::path target;
        const char* library;
        const char* said;
    };
    const Row rows[] = {
        {"aGoodFile", dotfiles / "user-dirs.dirs", "home/Bilder/Vantorelle", ""},
        {"aFifo", dotfiles / "fifo", "home/Pictures/Vantorelle", "(a FIFO, not a regular file)"},
        {"devZero", "/dev/zero", "home/Pictures/Vantorelle", "(a device, not a regular file)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path link = at("home/.config/user-dirs.dirs");
        fs::remove(link);
        fs::create_symlink(row.target, link);
        Start camera({VANTORELLE_PROGRAM, "--quit-after-first-frame"}, env({}), output(row.name), {});
        EXPECT_EQ(camera.status(120), 0) << camera.said();
        EXPECT_TRUE(fs::exists(at(row.library) / "library.sqlite")) << camera.said();
        if (*row.said) {
            EXPECT_NE(camera.said().find(link.string() + " is not read " + row.said), std::string::npos)
                << camera.said();
        }
        fs::remove_all(at("home/Bilder"));
        fs::remove_all(at("home/Pictures"));
    }
}

// A reader that left (`vantorelle 2>&1 | head -c 1`) makes the next write
// fail; it must not end the program.
TEST_F(EnvironmentTest, AClosedPipeOnTheOutputEndsNoProgram) {
    const ProgramRow rows[] = {
        {"camera", {VANTORELLE_PROGRAM, "--quit-after-first-frame"}, 0},
        {"remote", {VANTORELLE_REMOTE, "capture"}, 1},
        {"widgetHost", {VANTORELLE_WIDGET_HOST}, 64},
    };
    for (const ProgramRow& row : rows) {
        SCOPED_TRACE(row.name);
        Start start(row.argv, env({}), output(row.name), {{}, std::nullopt, true, 3});
        EXPECT_EQ(start.status(120), row.status) << "141: ended by SIGPIPE";
    }
}

// Started with its standard streams closed (`vantorelle <&- >&- 2>&-`, or
// `>&- 2>&-`), a program gives their numbers to no file it opens: what it
// says goes nowhere, not into the instance lock, its library or any other
// file of its own.
TEST_F(EnvironmentTest, AProgramStartedWithItsStreamsClosedWritesNoLineIntoItsFiles) {
    const ProgramRow rows[] = {
        {"camera", {VANTORELLE_PROGRAM, "--quit-after-first-frame"}, 0},
        {"remote", {VANTORELLE_REMOTE, "capture"}, 1},
        {"widgetHost", {VANTORELLE_WIDGET_HOST, "--list", at("home").string()}, 2},
    };
    // What the programs say, at their start and at their end.
    const char* lines[] = {"first frame:", "vantorelle: ", "vantorelle-remote: ", "widget host", "usage:"};
    for (const int closedFrom : {0, 1}) {
        for (const ProgramRow& row : rows) {
            const std::string name = std::string(row.name) + "-closedFrom" + std::to_string(closedFrom);
            SCOPED_TRACE(name);
            Start start(row.argv, env({{"XDG_RUNTIME_DIR", "relative"}}), output(name),
                        {root_.path(), std::nullopt, false, closedFrom});
            EXPECT_EQ(start.status(120), row.status);
            for (const auto& entry : fs::recursive_directory_iterator(root_.path())) {
                if (!entry.is_regular_file()) continue;
                std::ifstream in(entry.path(), std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), {});
                for (const char* line : lines)
                    EXPECT_EQ(bytes.find(line), std::string::npos)
                        << entry.path() << " holds \"" << line << "\"";
            }
            EXPECT_EQ(fs::file_size(at("tmp/vantorelle-" + std::to_string(::getuid())) / "instance.lock"),
                      0u);
        }
    }
}

// A first program whose queue of connections is full (stalled, or flooded)
// or that closes the link unanswered: the second start and the remote end
// within their limits (2 s and 5 s; the connect waits no longer) and say
// which it was.
TEST_F(EnvironmentTest, ASecondStartAndTheRemoteSayAFirstProgramThatIsBusyOrClosesTheLink) {
    struct Row {
        const char* mode;
        const char* second; // what the second start says
        int remoteStatus;
        const char* remote; // what the remote says
    };
    const Row rows[] = {
        {"full", "the running program did not answer (it is busy: no room for a start request within 2 s)", 3,
         "vantorelle-remote: the program is busy: no room on "},
        {"close", "the running program did not answer (it closed the link without answering)", 3,
         "vantorelle-remote: the program hung up without answering"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const fs::path links = at("runtime/vantorelle");
        Start first({VANTORELLE_STAND_IN_FIRST, row.mode, links.string()}, env({}),
                    output(std::string("first-") + row.mode), {});
        ASSERT_TRUE(first.says("ready", 30)) << first.said();
        const auto started = Clock::now();
        Start second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, env({}),
                     output(std::string("second-") + row.mode), {});
        EXPECT_EQ(second.status(60), 1) << second.said();
        EXPECT_NE(second.said().find(row.second), std::string::npos) << second.said();
        Start remote({VANTORELLE_REMOTE, "capture"}, env({}), output(std::string("remote-") + row.mode), {});
        EXPECT_EQ(remote.status(60), row.remoteStatus) << remote.said();
        EXPECT_NE(remote.said().find(row.remote), std::string::npos) << remote.said();
        std::printf("%s: both ended after %.1f s\n", row.mode,
                    std::chrono::duration<double>(Clock::now() - started).count());
    }
}

} // namespace
