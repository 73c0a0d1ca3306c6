// The vantorelle program as a user meets it: started with its own XDG
// folders and a pre-authorised photo library, it shows the viewfinder,
// answers the remote, takes a photo, forwards a second start and quits
// cleanly on SIGTERM.

#include "platform/capture/DeviceProfile.h"
#include "platform/photos/AssetCollection.h"
#include "platform/photos/LibraryFiles.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/watch/WatchFrames.h"
#include "tests/PrivateXvfb.h"
#include "tests/TestFolders.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool onPath(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

/// A child process with its own environment; stdout read line by line.
/// Its stderr is passed on to the test's, and a line there saying that a
/// HEIC encoder helper failed fails the test (under the sanitizers, a
/// helper's report).
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0); // its own group: a launcher and all it starts end together
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> args, env;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            for (auto& e : environment)
                env.push_back(const_cast<char*>(e.c_str()));
            env.push_back(nullptr);
            ::execvpe(args[0], args.data(), env.data());
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        stderr_ = std::thread([this, from = err[0]] { passOnStderr(from); });
    }
    ~Process() {
        if (pid_ > 0) {
            // Asked first, so that what the group started ends cleanly: an X
            // server killed outright leaves its lock and socket in /tmp. A
            // launcher's children are asked before the launcher, which then
            // tidies up after them (xvfb-run's own folder), and which ends
            // its X server without waiting for it. What is left after that
            // is killed.
            if (!exited_) {
                const auto children = members();
                for (const auto& [pid, command] : children)
                    ::kill(pid, SIGTERM);
                if (children.empty() || wait(10) < 0) ::kill(pid_, SIGTERM);
                if (!exited_) wait(10);
            }
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (exited_ && ::kill(-pid_, 0) == 0 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::kill(-pid_, SIGKILL);
            if (!exited_) wait(5);
        }
        ::close(out_);
        stopStderr_ = true;
        stderr_.join();
        if (helperFailed_) ADD_FAILURE() << "a HEIC encoder helper of the program failed (its line is above)";
    }
    /// Reads stdout until a line starts with `prefix`; the line, or empty.
    std::string waitForLine(const std::string& prefix, double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{out_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) return {};
            char chunk[512];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, std::size_t(n));
        }
    }
    /// The exit status, or -1 when it did not end within the time.
    int wait(double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(seconds));
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    /// Signals the process itself, or the program `name` it started (a
    /// launcher such as xvfb-run does not pass signals on).
    void signal(int sig, const std::string& name = {}) {
        ::kill(name.empty() ? pid_ : descendant(name), sig);
    }

    /// The process of the group named `name`, or the process itself.
    pid_t descendant(const std::string& name) const {
        for (const auto& [pid, command] : members())
            if (command == name) return pid;
        return pid_;
    }

private:
    void passOnStderr(int from) {
        // Until the end of file, or until told to stop and nothing is left to read.
        for (std::string line;;) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, stopStderr_ ? 0 : 100) <= 0) {
                if (stopStderr_) break;
                continue;
            }
            char chunk[512];
            const ssize_t n = ::read(from, chunk, sizeof chunk);
            if (n <= 0) break;
            [[maybe_unused]] const ssize_t written = ::write(2, chunk, std::size_t(n));
            for (ssize_t i = 0; i < n; ++i) {
                if (chunk[i] != '\n') {
                    line += chunk[i];
                    continue;
                }
                if (std::regex_search(line, std::regex("HEIC encoder helper [0-9]+ failed"))) helperFailed_ = true;
                line.clear();
            }
        }
        ::close(from);
    }

    /// The other processes of its group, with their command names.
    std::vector<std::pair<pid_t, std::string>> members() const {
        std::vector<std::pair<pid_t, std::string>> found;
        for (auto& entry : fs::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            const auto open = text.find('('), close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            const pid_t member = std::stoi(pid);
            if (member != pid_ && ::getpgid(member) == pid_)
                found.emplace_back(member, text.substr(open + 1, close - open - 1));
        }
        return found;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::thread stderr_;
    std::atomic<bool> stopStderr_{false};
    std::atomic<bool> helperFailed_{false};
};

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a 48-megapixel photo takes minutes to render; the
// run uses a copy of the default profile whose photos are an eighth of the
// size each way (the same shapes and cameras otherwise).
constexpr int kPhotoReduction = 8;
#else
constexpr int kPhotoReduction = 1;
#endif
// The quit tests press and quit at once, and the quit then waits for every
// photo against the program's own limit: their photos are small enough to
// be made well inside it on one slow core, in every build.
constexpr int kQuitPhotoReduction = 8;

/// The default device profile, its photo sizes divided by `reduction`.
fs::path reducedProfile(const fs::path& folder, int reduction) {
    const auto source =
        capture::DeviceProfile::directory() / (std::string(capture::DeviceProfile::defaultName()) + ".json");
    std::ifstream in(source);
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str(), out;
    // Each "photo" entry is a list of [width, height] pairs.
    const std::regex entry(R"("photo": \[(\[\d+, \d+\](, )?)+\])"), pair(R"(\[(\d+), (\d+)\])");
    auto begin = json.cbegin();
    for (std::smatch m; std::regex_search(begin, json.cend(), m, entry); begin = m.suffix().first) {
        out.append(begin, m.prefix().second);
        std::string sizes = m.str();
        std::string reduced;
        auto at = sizes.cbegin();
        for (std::smatch d; std::regex_search(at, sizes.cend(), d, pair); at = d.suffix().first) {
            reduced.append(at, d.prefix().second);
            reduced += "[" + std::to_string(std::stoi(d[1]) / reduction / 2 * 2) + ", " +
                       std::to_string(std::stoi(d[2]) / reduction / 2 * 2) + "]";
        }
        reduced.append(at, sizes.cend());
        out += reduced;
    }
    out.append(begin, json.cend());
    const auto path = folder / source.filename();
    std::ofstream(path) << out;
    return path;
}

/// An X server as the tests meet it: its process and display number.
struct XServer {
    pid_t pid = -1;
    int display = -1;
};

/// The display of the X server `pid`, from the lock it keeps in /tmp.
std::optional<XServer> xServer(pid_t pid) {
    for (auto& entry : fs::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename();
        int display = -1;
        if (std::sscanf(name.c_str(), ".X%d-lock", &display) != 1 ||
            name != ".X" + std::to_string(display) + "-lock")
            continue;
        std::ifstream in(entry.path());
        long owner = 0;
        if (in >> owner && owner == pid) return XServer{pid, display};
    }
    return std::nullopt;
}

/// What the ended X server `server` left in /tmp: its lock, its socket.
/// A lock and socket of another server that took the display since are not its.
std::vector<fs::path> leftInTmp(const XServer& server) {
    const fs::path lock = "/tmp/.X" + std::to_string(server.display) + "-lock",
                   socket = "/tmp/.X11-unix/X" + std::to_string(server.display);
    long owner = 0;
    const bool locked = bool(std::ifstream(lock) >> owner);
    if (locked && owner != server.pid) return {};
    std::vector<fs::path> left;
    if (locked) left.push_back(lock);
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(socket, ignored))) left.push_back(socket);
    return left;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string base = (fs::temp_directory_path() / "vantorelle-app-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(base.data()));
        root = base;
        for (const char* d : {"runtime", "config", "library", "data"})
            fs::create_directories(root / d);
        fs::permissions(root / "runtime", fs::perms::owner_all);
        environment = {"XDG_RUNTIME_DIR=" + (root / "runtime").string(),
                       "XDG_CONFIG_HOME=" + (root / "config").string(),
                       "XDG_DATA_HOME=" + (root / "data").string(),
                       "HOME=" + root.string(),
                       "VANTORELLE_PHOTO_LIBRARY=" + (root / "library").string(),
                       "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
        profile = capture::DeviceProfile::directory() /
                  (std::string(capture::DeviceProfile::defaultName()) + ".json");
        if (kPhotoReduction > 1) {
            profile = reducedProfile(root, kPhotoReduction);
            environment.push_back("VANTORELLE_DEVICE=" + profile.string());
        }
        if (const char* r = std::getenv("VANTORELLE_RESOURCES"))
            environment.push_back(std::string("VANTORELLE_RESOURCES=") + r);
    }
    void TearDown() override { fs::remove_all(root); }

    /// The program runs with photos `reduction` times smaller each way than
    /// the default profile's, unless the build already makes them so small.
    void reducePhotos(int reduction) {
        if (reduction <= kPhotoReduction) return;
        profile = reducedProfile(root, reduction);
        std::erase_if(environment,
                      [](const std::string& e) { return e.rfind("VANTORELLE_DEVICE=", 0) == 0; });
        environment.push_back("VANTORELLE_DEVICE=" + profile.string());
    }

    void preauthorise() {
        auto prompt =
            std::make_shared<photos::SettablePhotoLibraryPrompt>(photos::AuthorizationStatus::authorized);
        photos::PhotoLibrary::Options options;
        options.rootPath = root / "library";
        options.prompt = prompt;
        auto library = photos::PhotoLibrary::open(options);
        ASSERT_TRUE(library);
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        library->requestAuthorization([&](photos::AuthorizationStatus) {
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }

    /// The program's settings hold only "format": `format`, a photo format's raw value.
    void setPhotoFormat(int format) {
        const fs::path config = root / "config" / "vantorelle";
        fs::create_directories(config);
        std::ofstream(config / "com.merrowfield.vantorelle.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>format</key><integer>)"
            << format << "</integer></dict></plist>\n";
    }

    std::vector<std::shared_ptr<const photos::Asset>> photosInLibrary() {
        photos::PhotoLibrary::Options options;
        options.rootPath = root / "library";
        auto library = photos::PhotoLibrary::open(options);
        if (!library) return {};
        photos::AssetCollection album(photos::AssetCollection::userLibraryIdentifier,
                                      photos::AssetCollectionType::smartAlbum,
                                      photos::AssetCollectionSubtype::smartAlbumUserLibrary);
        auto result = library->fetchAssets(album);
        std::vector<std::shared_ptr<const photos::Asset>> assets;
        for (std::size_t i = 0; i < result.count(); ++i)
            assets.push_back(result.objectAt(i));
        return assets;
    }

    std::vector<std::string> env(std::vector<std::string> extra) const {
        auto all = environment;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }

    fs::path artifact(const std::string& name) const { return testfolders::artifactRoot() / name; }

    /// The whole run on one display: screenshot, remote, photo, second start, SIGTERM.
    /// `server`, when given, is told the X server the launcher started.
    void runEndToEnd(std::vector<std::string> launcher, std::vector<std::string> display,
                     const std::string& shotName, std::optional<XServer>* server = nullptr);

    fs::path root;
    fs::path profile; ///< the device profile the program runs with
    std::vector<std::string> environment;
};

void ProgramTest::runEndToEnd(std::vector<std::string> launcher, std::vector<std::string> display,
                              const std::string& shotName, std::optional<XServer>* server) {
    preauthorise();
    const fs::path shot = root / "shot.png";
    launcher.insert(launcher.end(), {VANTORELLE_PROGRAM, "--screenshot", shot.string()});
    Process program(launcher, env(display));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    if (server) *server = xServer(program.descendant("Xvfb"));
    ASSERT_TRUE(fs::exists(shot));
    fs::copy_file(shot, artifact(shotName), fs::copy_options::overwrite_existing);

    Process remote({VANTORELLE_REMOTE, "capture", "--wait", "0.2"}, environment);
    EXPECT_EQ(remote.wait(20), 0);
    // The photo is saved on the library's queue; wait for its file.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    bool landed = false;
    while (!landed && Clock::now() < deadline) {
        for (auto& entry : fs::recursive_directory_iterator(root / "library" / "resources"))
            if (entry.is_regular_file()) landed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(landed) << "no photo file in the library";

    Process second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, env(display));
    EXPECT_EQ(second.wait(20), 0) << "the second start is forwarded and acknowledged";

    program.signal(SIGTERM, "vantorelle");
    EXPECT_EQ(program.wait(30), 0);
    EXPECT_FALSE(fs::exists(root / "runtime" / "vantorelle" / "watch.sock"));
    EXPECT_FALSE(fs::exists(root / "runtime" / "vantorelle" / "instance.sock"));

    const auto assets = photosInLibrary();
    ASSERT_EQ(assets.size(), 1u);
    std::string error;
    const auto cameras = capture::DeviceProfile::load(profile, &error);
    ASSERT_TRUE(cameras) << error;
    int largest = 0;
    for (auto& camera : cameras->cameras)
        for (auto& format : camera.formats)
            for (auto& d : format.supportedMaxPhotoDimensions)
                largest = std::max({largest, int(d.width), int(d.height)});
    EXPECT_EQ(std::max(assets[0]->pixelWidth(), assets[0]->pixelHeight()), largest) << "a full-size photo";
    EXPECT_EQ(std::min(assets[0]->pixelWidth(), assets[0]->pixelHeight()) * 4,
              std::max(assets[0]->pixelWidth(), assets[0]->pixelHeight()) * 3)
        << "the 4:3 crop";
}

TEST_F(ProgramTest, OffscreenRunShowsTheViewfinderAnswersTheRemoteAndQuitsCleanly) {
    runEndToEnd({}, {"QT_QPA_PLATFORM=offscreen"}, "camera-screen-offscreen.png");
}

TEST_F(ProgramTest, UnderXvfbTheWindowIsGrabbedFromTheScreen) {
    if (!onPath("xvfb-run") || !onPath("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
    // -a scans from -n: a start of our own keeps parallel runs off each other's display.
    const std::string first = std::to_string(200 + ::getpid() % 700);
    std::optional<XServer> server;
    runEndToEnd({"xvfb-run", "-a", "-n", first, "-s", "-screen 0 1280x1024x24"}, {}, "camera-screen-xvfb.png",
                &server);
    // The server ended cleanly with the run: nothing of it stays in /tmp.
    ASSERT_TRUE(server) << "no X server of the run found";
    EXPECT_EQ(leftInTmp(*server), std::vector<fs::path>{}) << "display :" << server->display;
}

// A run ended from outside (a test that gives up on it) had its whole group
// killed outright: the X server could not remove its lock and socket, and
// the runs after it found them in /tmp.
TEST_F(ProgramTest, AnXServerOfARunEndedFromOutsideLeavesNoLock) {
    if (!onPath("xvfb-run") || !onPath("Xvfb")) GTEST_SKIP() << "xvfb-run is not installed";
    const std::string first = std::to_string(200 + ::getpid() % 700);
    std::optional<XServer> server;
    {
        Process run({"xvfb-run", "-a", "-n", first, "sh", "-c", "echo up; exec sleep 60"}, environment);
        ASSERT_NE(run.waitForLine("up", 20), "");
        server = xServer(run.descendant("Xvfb"));
        ASSERT_TRUE(server) << "no X server of the run found";
    }
    EXPECT_EQ(leftInTmp(*server), std::vector<fs::path>{}) << "display :" << server->display;
}

// Both at once: the quit used to come at the first frame, before the
// screenshot was taken, so no PNG was written.
TEST_F(ProgramTest, AScreenshotIsWrittenBeforeAQuitAfterTheFirstFrame) {
    const fs::path shot = root / "shot.png";
    Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string(), "--quit-after-first-frame"},
                    env({"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    EXPECT_EQ(program.wait(60), 0);
    std::ifstream in(shot, std::ios::binary);
    char magic[8] = {};
    in.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic, sizeof magic), std::string("\x89PNG\r\n\x1a\n", 8));
}

// The screenshot went through a fixed temporary name beside it, so a link
// planted under that name had its target overwritten.
TEST_F(ProgramTest, AScreenshotNeverWritesThroughALinkBesideIt) {
    const fs::path victim = root / "victim.txt", shot = root / "shot.png";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, shot.string() + ".part");
    Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, env({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    std::ifstream png(shot, std::ios::binary);
    char magic[4] = {};
    png.read(magic, 4);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    EXPECT_TRUE(fs::is_symlink(shot.string() + ".part"));
}

/// A frame of the watch link and of the instance socket: its length, four bytes big-endian, then the bytes.
std::string watchFrame(const std::string& json, std::size_t claimedLength = 0) {
    const std::size_t length = claimedLength ? claimedLength : json.size();
    std::string frame;
    for (int shift : {24, 16, 8, 0})
        frame += char((length >> shift) & 0xFF);
    return frame + json;
}

/// A connection that says nothing.
int silentPeer(const fs::path& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `presses` capture actions on a watch connection and reads until each
// is answered (the program may send its icon too): how many were answered.
std::size_t pressAndAwaitAnswers(int fd, std::size_t presses) {
    std::string frames;
    for (std::size_t i = 0; i < presses; ++i)
        frames += watch::encodeFrame(watch::messageObject({{"action", "capture"}}, std::int64_t(i + 1)));
    if (::send(fd, frames.data(), frames.size(), MSG_NOSIGNAL) != ssize_t(frames.size())) return 0;
    std::vector<std::uint8_t> received;
    std::size_t answered = 0;
    for (pollfd p{fd, POLLIN, 0}; (answered < presses) && (::poll(&p, 1, 10000) > 0);) {
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        received.insert(received.end(), chunk, chunk + n);
        for (auto frame = watch::FrameReader::take(received); frame.kind == watch::FrameReader::Kind::frame;
             frame = watch::FrameReader::take(received))
            if (frame.payload.find("\"replyID\"") != std::string::npos) ++answered;
    }
    return answered;
}

// Silent peers on both sockets held the interface thread (a second start
// went unanswered) and took every place of the watch link (the remote was
// shut out): now a real second start and the remote are both served while
// eight of each are connected and saying nothing.
TEST_F(ProgramTest, SilentPeersKeepNeitherASecondStartNorTheRemoteOut) {
    preauthorise();
    const fs::path shot = root / "shot.png";
    Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, env({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const fs::path folder = root / "runtime" / "vantorelle";
    std::vector<int> silent;
    for (int i = 0; i < 8; ++i)
        for (const char* name : {"instance.sock", "watch.sock"})
            silent.push_back(silentPeer(folder / name));
    EXPECT_EQ(std::count(silent.begin(), silent.end(), -1), 0);

    Process second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, env({"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(second.wait(20), 0) << "the second start is answered";
    Process remote({VANTORELLE_REMOTE, "capture"}, environment);
    EXPECT_EQ(remote.wait(20), 0) << "the remote is answered";

    for (int fd : silent)
        if (fd >= 0) ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0);
}

// A second start that sent its request and then shut its sending side was
// dropped unanswered; now it is answered.
TEST_F(ProgramTest, ARequestFollowedByAHalfCloseIsAnswered) {
    const fs::path shot = root / "shot.png";
    Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, env({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const int fd = silentPeer(root / "runtime" / "vantorelle" / "instance.sock");
    ASSERT_GE(fd, 0);
    const std::string frame = watchFrame(R"({"open":"vantorelle://mode.photo"})");
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    std::string reply;
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 10000) > 0;) {
        char chunk[256];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, std::size_t(n));
    }
    ::close(fd);
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << reply;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0);
}

// A quit used to wait only for the photos the camera had begun: presses
// answered just before it, still on their way through the main queue to the
// camera's, were dropped when the session stopped.
TEST_F(ProgramTest, PressesAnsweredJustBeforeAQuitAreAllSaved) {
    reducePhotos(kQuitPhotoReduction);
    preauthorise();
    Process program({VANTORELLE_PROGRAM, "--screenshot", (root / "shot.png").string()},
                    env({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const int fd = silentPeer(root / "runtime" / "vantorelle" / "watch.sock");
    ASSERT_GE(fd, 0);
    constexpr std::size_t presses = 4;
    // Every press answered, then the quit at once.
    ASSERT_EQ(pressAndAwaitAnswers(fd, presses), presses);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(120), 0);
    ::close(fd);
    EXPECT_EQ(photosInLibrary().size(), presses);
}

// A quit that came while the library's access question was up ran inside
// the question's own loop: the question could no longer be answered, the
// quit waited out its whole minute and the photo was lost without a word.
TEST_F(ProgramTest, AQuitWhileTheAccessQuestionIsUpEndsAtOnceAndSaysThePhotoIsNotSaved) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    // A display of our own: the question is a window, and only a window
    // system tells when it shows.
    Process server({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
                   environment);
    struct Stop {
        Process& server;
        ~Stop() {
            server.signal(SIGTERM); // its lock and socket go with it
            server.wait(10);
        }
    } stop{server};
    const std::string number = server.waitForLine("", 20);
    ASSERT_NE(number, "") << "Xvfb gave no display";
    const std::string display = "DISPLAY=:" + number;
    auto visibleWindows = [&] {
        const std::string command = "env " + display + " xdotool search --onlyvisible --name . 2>/dev/null";
        std::size_t count = 0;
        if (FILE* out = ::popen(command.c_str(), "r")) {
            for (int c; (c = std::fgetc(out)) != EOF;)
                count += c == '\n';
            ::pclose(out);
        }
        return count;
    };

    const fs::path shot = root / "shot.png";
    // stderr joins stdout, where the reason is read.
    Process program(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTORELLE_PROGRAM, "--screenshot", shot.string()},
        env({display, "QT_QPA_PLATFORM=xcb"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const std::size_t before = visibleWindows();
    Process remote({VANTORELLE_REMOTE, "capture", "--wait", "0.2"}, environment);
    EXPECT_EQ(remote.wait(20), 0);
    // A fresh library: the photo, once made, asks for access.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (visibleWindows() <= before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_GT(visibleWindows(), before) << "the access question never showed";

    program.signal(SIGTERM);
    // The photo is made; the quit has nothing left to wait for.
    EXPECT_EQ(program.wait(30), 0) << "the quit waited on the unanswerable question";
    EXPECT_NE(program.waitForLine(
                  "vantorelle: 1 photo is not saved: the library's access question was not answered", 5),
              "");
    EXPECT_TRUE(photosInLibrary().empty());
}

// A URL over 4 KiB is refused before anything is sent, in one line.
TEST_F(ProgramTest, ASecondStartWithAnOverlongURLIsRefusedAtOnce) {
    // A first start that holds the lock but has no socket yet.
    const fs::path folder = root / "runtime" / "vantorelle";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const fs::path said = root / "second-stderr.txt";
    const std::string url = "vantorelle://mode.photo?" + std::string(5000, 'x');
    Process second(
        {"/bin/sh", "-c",
         shellQuote(VANTORELLE_PROGRAM) + " " + shellQuote(url) + " 2>" + shellQuote(said.string())},
        env({"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(second.wait(20), 1);
    ::close(lock);
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("longer than 4 KiB"), std::string::npos) << text;
    EXPECT_EQ(text.find("did not answer"), std::string::npos) << "nothing was asked: " << text;
}

// Without a runtime folder, and with the temporary folder's name taken by
// someone else, one instance and the watch link still work from a private
// folder below the user's cache folder.
TEST_F(ProgramTest, ASquattedTemporaryFolderFallsBackToThePrivateCacheFolder) {
    preauthorise();
    const fs::path tmp = root / "tmp";
    const fs::path squatted = tmp / ("vantorelle-" + std::to_string(::getuid()));
    fs::create_directories(squatted);
    fs::permissions(squatted, fs::perms(0755)); // not private: refused as another user's would be
    std::vector<std::string> noRuntime;
    for (const auto& e : environment)
        if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0) noRuntime.push_back(e);
    noRuntime.push_back("TMPDIR=" + tmp.string());
    noRuntime.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    noRuntime.push_back("VANTORELLE_SYSTEM_RUNTIME_DIR=" + (root / "no-system-runtime").string());
    auto with = [&](std::vector<std::string> extra) {
        auto all = noRuntime;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    const fs::path shot = root / "shot.png";
    Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, with({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const fs::path fallback = root / "cache" / "vantorelle" / "runtime";
    struct stat st {};
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(fallback / "watch.sock"));
    EXPECT_TRUE(fs::is_empty(squatted)) << "nothing of ours in the squatted folder";

    Process second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, with({"QT_QPA_PLATFORM=offscreen"}));
    EXPECT_EQ(second.wait(20), 0) << "forwarded to the first, not a second window";
    Process remote({VANTORELLE_REMOTE, "capture"}, noRuntime);
    EXPECT_EQ(remote.wait(20), 0);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(30), 0);
}

TEST_F(ProgramTest, WithoutADisplayItSaysSoAndLeavesWithTwo) {
    const std::string command = std::string("env -i ") +
                                "XDG_RUNTIME_DIR=" + shellQuote((root / "runtime").string()) +
                                " XDG_CONFIG_HOME=" + shellQuote((root / "config").string()) + " " +
                                shellQuote(VANTORELLE_PROGRAM) + " 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[512] = {};
    std::string said;
    while (std::fgets(line, sizeof line, pipe))
        said += line;
    const int status = ::pclose(pipe);
    EXPECT_EQ(said, "vantorelle: no display (set DISPLAY, or QT_QPA_PLATFORM=offscreen)\n");
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

TEST_F(ProgramTest, AnUnknownOptionGivesOneLineAndTheUsage) {
    const std::string command = shellQuote(VANTORELLE_PROGRAM) + " --fast 2>&1 >/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[512] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, pipe));
    EXPECT_EQ(std::string(line), "vantorelle: unknown option --fast\n");
    std::string rest;
    while (std::fgets(line, sizeof line, pipe))
        rest += line;
    EXPECT_EQ(rest.rfind("usage: vantorelle", 0), 0u);
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 2);
}

TEST_F(ProgramTest, TheRemoteSaysSoWhenNothingListens) {
    Process remote({VANTORELLE_REMOTE, "capture"}, environment);
    EXPECT_EQ(remote.wait(10), 1);
}

/// A watch peer of our own on the program's socket: it takes one request,
/// sends `reply` and then hangs up, or with `holdOpen` keeps the connection
/// until it is destroyed.
class FakeWatchPeer {
public:
    FakeWatchPeer(const fs::path& socketPath, std::string reply, bool holdOpen = false) {
        fs::create_directories(socketPath.parent_path());
        if (::pipe2(hold_, O_CLOEXEC) != 0) return;
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        listening_ = listener_ >= 0 &&
                     ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener_, 1) == 0;
        if (!listening_) return;
        peer_ = std::thread([this, reply = std::move(reply), holdOpen] {
            const int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[256];
            [[maybe_unused]] auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (!reply.empty()) n = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
            if (holdOpen) {
                pollfd p{hold_[0], POLLIN, 0};
                ::poll(&p, 1, 30000);
            }
            ::close(connection);
        });
    }
    ~FakeWatchPeer() {
        [[maybe_unused]] const auto n = ::write(hold_[1], "x", 1);
        if (peer_.joinable()) peer_.join();
        if (listener_ >= 0) ::close(listener_);
        ::close(hold_[0]);
        ::close(hold_[1]);
    }
    FakeWatchPeer(const FakeWatchPeer&) = delete;
    FakeWatchPeer& operator=(const FakeWatchPeer&) = delete;
    bool listening() const { return listening_; }

private:
    int listener_ = -1;
    bool listening_ = false;
    int hold_[2] = {-1, -1};
    std::thread peer_;
};

/// The remote's exit status and what it printed on both streams.
struct RemoteRun {
    int status;
    std::string out, err;
};

TEST_F(ProgramTest, TheRemoteLeavesWithThreeWhenThePeerHangsUpUnanswered) {
    FakeWatchPeer peer(root / "runtime" / "vantorelle" / "watch.sock", "");
    ASSERT_TRUE(peer.listening());
    const fs::path said = root / "remote-stderr.txt";
    Process remote(
        {"/bin/sh", "-c", shellQuote(VANTORELLE_REMOTE) + " capture 2>" + shellQuote(said.string())},
        environment);
    EXPECT_EQ(remote.wait(10), 3);
    std::ifstream in(said);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("hung up without answering"), std::string::npos) << text;
    EXPECT_EQ(text.find("within 5 s"), std::string::npos) << "said long before 5 s: " << text;
}

// The remote took any number for --wait (nan and huge ones overflowed the
// deadline), kept every byte of a frame longer than any frame may be, and
// printed the icon's name raw, escape sequences and all.
TEST_F(ProgramTest, TheRemoteRefusesWhatItCannotUse) {
    const fs::path socketPath = root / "runtime" / "vantorelle" / "watch.sock";
    const fs::path said = root / "remote-stderr.txt";
    auto run = [&](const std::string& arguments, double seconds) {
        Process remote({"/bin/sh", "-c",
                        shellQuote(VANTORELLE_REMOTE) + " " + arguments + " 2>" + shellQuote(said.string())},
                       environment);
        RemoteRun r;
        r.out = remote.waitForLine("", seconds);
        r.status = remote.wait(seconds);
        std::ifstream in(said);
        r.err.assign(std::istreambuf_iterator<char>(in), {});
        return r;
    };
    for (const char* wait : {"nan", "inf", "-inf", "1e300", "-1", "3601", "2s", "31"}) {
        const auto r = run(std::string("capture --wait ") + wait, 10);
        EXPECT_EQ(r.status, 2) << wait;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << wait << ": " << r.err;
        // Past the program's quiet-link limit the answer names that limit.
        if (std::strtod(wait, nullptr) > 30) {
            EXPECT_NE(r.err.find("(30 s)"), std::string::npos) << wait << ": " << r.err;
        }
    }
    {
        FakeWatchPeer peer(socketPath, watchFrame("{}", 70000), true);
        ASSERT_TRUE(peer.listening());
        const auto r = run("capture", 10);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("a frame over 64 KiB"), std::string::npos) << r.err;
    }
    fs::remove(socketPath);
    {
        FakeWatchPeer peer(
            socketPath,
            watchFrame(R"({"replyID":1,"applicationContext":{"icon":"shutter\u001b[2J\u0007"}})"));
        ASSERT_TRUE(peer.listening());
        const auto r = run("capture --wait 0", 10);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "icon: shutter?[2J?");
    }
}

/// A link of the scheme reaches the installed entry the way a launcher or a
/// browser asks the desktop (gio), with the prefix's bin folder off PATH:
/// the entry names the program by its absolute path and the prefix's
/// desktop database lists it. The prefix-wide caches stay out of the
/// manifest, the entry stays in it.
void expectTheInstalledEntryTakesTheScheme(const fs::path& prefix) {
    std::ifstream entryFile(prefix / "share/applications/com.merrowfield.vantorelle.desktop");
    const std::string entry((std::istreambuf_iterator<char>(entryFile)), {});
    EXPECT_NE(entry.find("\nExec=\"" + (prefix / "bin/vantorelle").string() + "\" %u\n"), std::string::npos)
        << entry;
    if (onPath("update-desktop-database")) {
        EXPECT_TRUE(fs::exists(prefix / "share/applications/mimeinfo.cache"));
    }
    std::ifstream manifestFile(fs::path(VANTORELLE_BUILD_DIR) / "install_manifest.txt");
    const std::string manifest((std::istreambuf_iterator<char>(manifestFile)), {});
    EXPECT_NE(manifest.find("com.merrowfield.vantorelle.desktop"), std::string::npos);
    EXPECT_EQ(manifest.find("mimeinfo.cache"), std::string::npos);
    EXPECT_EQ(manifest.find("icon-theme.cache"), std::string::npos);
    if (!onPath("gio") || !onPath("update-desktop-database")) {
        std::printf("gio or update-desktop-database is not installed: the scheme is not asked for\n");
        return;
    }
    const fs::path answer = prefix / "gio-mime.txt";
    const std::string gio =
        "env -i HOME=" + shellQuote(prefix.string()) +
        " XDG_CONFIG_HOME=" + shellQuote((prefix / "config").string()) +
        " XDG_DATA_HOME=" + shellQuote((prefix / "share").string()) +
        " XDG_DATA_DIRS=/usr/share PATH=/usr/bin:/bin gio mime x-scheme-handler/vantorelle >" +
        shellQuote(answer.string()) + " 2>&1";
    EXPECT_EQ(std::system(gio.c_str()), 0);
    std::ifstream answerFile(answer);
    const std::string said((std::istreambuf_iterator<char>(answerFile)), {});
    EXPECT_NE(said.find("Registered applications:\n\tcom.merrowfield.vantorelle.desktop"), std::string::npos)
        << said;
}

/// A file's bytes, or nothing when there is no file.
std::optional<std::string> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Puts a file back as it was found when it goes: its bytes, or no file.
class KeptFile {
public:
    explicit KeptFile(fs::path path) : path_(std::move(path)), found_(fileBytes(path_)) {}
    ~KeptFile() {
        std::error_code ignored;
        if (!found_)
            fs::remove(path_, ignored);
        else if (fileBytes(path_) != found_)
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << *found_;
    }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

private:
    fs::path path_;
    std::optional<std::string> found_;
};

/// A command's standard output, or nothing when it fails.
std::optional<std::string> outputIfSuccessful(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

/// `make install` builds what it installs and nothing else: the targets its
/// build step names need no test's or benchmark's file, and make every
/// program, library and generated file the install puts in place.
void expectTheInstallBuildsOnlyWhatItInstalls(const std::string& manifest) {
    const fs::path build(VANTORELLE_BUILD_DIR);
    const auto plan = outputIfSuccessful("make -n -C " + shellQuote(VANTORELLE_SOURCE_TREE) +
                                         " install PRESET=" + shellQuote(build.filename().string()) +
                                         " PREFIX=/nowhere 2>/dev/null");
    ASSERT_TRUE(plan) << "make -n install failed";
    std::vector<std::string> targets;
    bool builds = false;
    std::istringstream planLines(*plan);
    for (std::string line; std::getline(planLines, line);) {
        if (line.find("cmake --build") == std::string::npos) continue;
        builds = true;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word == "--target" || word == "-t")
                for (std::string name; words >> name && name.rfind("-", 0) != 0;)
                    targets.push_back(name);
    }
    ASSERT_TRUE(builds) << *plan;
    // No target named: the build step builds all, tests and benchmarks too.
    if (targets.empty()) targets.push_back("all");
    std::string names;
    for (const auto& t : targets)
        names += " " + shellQuote(t);
    // Every command a build of them from nothing would run.
    const auto commands =
        outputIfSuccessful("ninja -C " + shellQuote(build.string()) + " -t commands" + names);
    ASSERT_TRUE(commands) << "ninja -t commands" << names << " failed";
    std::vector<std::string> lines;
    std::istringstream commandLines(*commands);
    for (std::string command; std::getline(commandLines, command);)
        lines.push_back(command);
    std::vector<std::string> strays;
    for (const auto& command : lines)
        for (const char* folder : {" tests/", "/tests/", " bench/", "/bench/"})
            if (command.find(folder) != std::string::npos) {
                strays.push_back(command);
                break;
            }
    EXPECT_TRUE(strays.empty()) << "make install runs " << strays.size()
                                << " commands for tests or benchmarks, "
                                << "the first: " << (strays.empty() ? "" : strays.front());
    // A file made by one of the commands: its name ends a path in one.
    const auto built = [&](const std::string& name) {
        const std::regex made("(^|[\\s/])" + std::regex_replace(name, std::regex("[.+]"), "\\$&") +
                              "(\\s|$)");
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& command) { return std::regex_search(command, made); });
    };
    std::istringstream installed(manifest);
    int binaries = 0;
    for (std::string file; std::getline(installed, file);) {
        const fs::path path(file);
        const std::string folder = path.parent_path().filename().string();
        const bool made = folder == "bin" || path.extension() == ".so" ||
                          path.filename() == "UserGuide.pdf" || file.find("/libexec/") != std::string::npos;
        if (!made) continue;
        ++binaries;
        EXPECT_TRUE(built(path.filename().string())) << file << " is installed but not built first";
    }
    EXPECT_GE(binaries, 6) << manifest;
}

TEST_F(ProgramTest, TheDesktopEntryValidatesAndAnInstalledProgramRuns) {
    if (!onPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(
        std::system((std::string("desktop-file-validate ") + shellQuote(VANTORELLE_DESKTOP_FILE)).c_str()),
        0);
    // cmake --install writes its list of what it installed into the build
    // tree whatever the prefix; the tree keeps the list it had, or none.
    const fs::path manifest = fs::path(VANTORELLE_BUILD_DIR) / "install_manifest.txt";
    const auto manifestFound = fileBytes(manifest);
    // Nor does the entry leave a copy there, nor one beside the installed one.
    const fs::path staged =
        fs::path(VANTORELLE_BUILD_DIR) / "app/installed/com.merrowfield.vantorelle.desktop";
    const bool stagedFound = fs::exists(staged);
    [&] {
        const KeptFile keep(manifest);
        const fs::path prefix = root / "prefix";
        const std::string install = "env XDG_CONFIG_HOME=" + shellQuote((root / "config").string()) +
                                    " XDG_DATA_HOME=" + shellQuote((root / "data").string()) +
                                    " HOME=" + shellQuote(root.string()) + " cmake --install " +
                                    shellQuote(VANTORELLE_BUILD_DIR) + " --prefix " +
                                    shellQuote(prefix.string()) + " >/dev/null";
        ASSERT_EQ(std::system(install.c_str()), 0);
        EXPECT_TRUE(fs::exists(prefix / "share/applications/com.merrowfield.vantorelle.desktop"));
        EXPECT_EQ(fs::exists(staged), stagedFound) << staged << " is left in the build tree";
        for (const auto& entry : fs::directory_iterator(prefix / "share/applications"))
            EXPECT_NE(entry.path().filename().string().rfind(".com.merrowfield", 0), 0u) << entry.path();
        EXPECT_TRUE(fs::exists(prefix / "share/vantorelle/resources/devices/three-lens-phone.json"));
        EXPECT_TRUE(fs::exists(prefix / "libexec/vantorelle/vantorelle-heic-encoder"));
        expectTheInstalledEntryTakesTheScheme(prefix);
        expectTheInstallBuildsOnlyWhatItInstalls(fileBytes(manifest).value_or(""));
        // The installed program finds its resources beside it.
        std::vector<std::string> plain;
        for (auto& e : environment)
            if (e.rfind("VANTORELLE_RESOURCES=", 0) != 0) plain.push_back(e);
        plain.push_back("QT_QPA_PLATFORM=offscreen");
        Process installed({(prefix / "bin/vantorelle").string(), "--quit-after-first-frame"}, plain);
        EXPECT_NE(installed.waitForLine("first frame:", 60), "");
        EXPECT_EQ(installed.wait(30), 0);
    }();
    EXPECT_TRUE(fileBytes(manifest) == manifestFound) << manifest << " is not as it was found";
}

/// The NUL-separated strings of one section of a 64-bit ELF file; nothing
/// when the file is not one or has no such section.
std::optional<std::vector<std::string>> elfSectionStrings(const fs::path& file, const std::string& name) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto at = [&bytes](std::uint64_t offset, std::uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!at(0, sizeof header)) return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    const auto section = [&](unsigned i) {
        Elf64_Shdr s{};
        const std::uint64_t offset = header.e_shoff + std::uint64_t{i} * sizeof s;
        if (at(offset, sizeof s)) std::memcpy(&s, bytes.data() + offset, sizeof s);
        return s;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    if (!at(names.sh_offset, names.sh_size)) return std::nullopt;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr s = section(i);
        if (s.sh_name >= names.sh_size || !at(s.sh_offset, s.sh_size)) continue;
        if (std::string(bytes.c_str() + names.sh_offset + s.sh_name) != name) continue;
        std::vector<std::string> strings;
        std::istringstream content(bytes.substr(s.sh_offset, s.sh_size));
        for (std::string entry; std::getline(content, entry, '\0');)
            if (!entry.empty()) strings.push_back(entry);
        return strings;
    }
    return std::nullopt;
}

// No code of the program refers to the classes that only an interface file
// makes: the built program itself must carry their registrations.
TEST(ProgramBinary, CarriesEveryClassItsInterfaceFilesName) {
    const auto names = elfSectionStrings(VANTORELLE_PROGRAM, "vantorelle_interface_classes");
    ASSERT_TRUE(names) << "no list of interface classes in " << VANTORELLE_PROGRAM;
    std::vector<std::string> sorted = *names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"HelpPageViewController", "NavigationControllerDelegate"}));
}

} // namespace

namespace {

/// The kinds of the photo files in a library folder: "dng", "heic", "jpg" or "other".
std::vector<std::string> libraryFileKinds(const fs::path& library) {
    std::vector<std::string> kinds;
    if (!fs::exists(library / "resources")) return kinds;
    for (auto& entry : fs::recursive_directory_iterator(library / "resources")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        char head[12] = {};
        in.read(head, sizeof head);
        const std::string h(head, sizeof head);
        if (h.compare(0, 4, std::string("II*\0", 4)) == 0 || h.compare(0, 4, std::string("MM\0*", 4)) == 0)
            kinds.push_back("dng");
        else if (h.compare(4, 8, "ftypheic") == 0)
            kinds.push_back("heic");
        else if (static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8)
            kinds.push_back("jpg");
        else
            kinds.push_back("other");
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

} // namespace

// A ProRAW + HEIC press on the default phone, and SIGTERM as soon as the
// press is answered: the quit waits for the companion HEIC too, and both
// files reach the library.
TEST_F(ProgramTest, AProRawAndHeicPressJustBeforeAQuitSavesBothFiles) {
    reducePhotos(kQuitPhotoReduction);
    preauthorise();
    setPhotoFormat(8); // ProRAW + HEIC
    Process program({VANTORELLE_PROGRAM, "--screenshot", (root / "shot.png").string()},
                    env({"QT_QPA_PLATFORM=offscreen"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const int fd = silentPeer(root / "runtime" / "vantorelle" / "watch.sock");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pressAndAwaitAnswers(fd, 1), 1u);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(120), 0);
    ::close(fd);
    EXPECT_EQ(photosInLibrary().size(), 2u);
    EXPECT_EQ(libraryFileKinds(root / "library"), (std::vector<std::string>{"dng", "heic"}));
}

// A quit that gave up on a photo still being rendered returned from main
// with the render running: the program's teardown ran under it, the program
// died (SIGSEGV in the render, or "pure virtual method called") and left
// the library open, so the next start took it as unclean. Here the quit's
// wait is a second, and the render is held until the wait gives up and let
// go as the program ends.
TEST_F(ProgramTest, AQuitThatGivesUpOnAPhotoEndsWithItsStatusAndLeavesTheLibraryClosedClean) {
    preauthorise();
    setPhotoFormat(2); // JPEG
    // stderr joins stdout, where the lines are read.
    Process program(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTORELLE_PROGRAM, "--screenshot",
         (root / "shot.png").string()},
        env({"QT_QPA_PLATFORM=offscreen", "VANTORELLE_QUIT_PHOTO_WAIT=1", "VANTORELLE_HOLD_PHOTO_RENDER=1"}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const int fd = silentPeer(root / "runtime" / "vantorelle" / "watch.sock");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pressAndAwaitAnswers(fd, 1), 1u);
    ASSERT_NE(program.waitForLine("photo render held", 60), "") << "the render was not held";
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0) << "the quit's own status";
    ::close(fd);
    EXPECT_NE(
        program.waitForLine("vantorelle: 1 photo is not saved: still being made after 1 s of quitting", 5),
        "");
    const fs::path library = root / "library";
    EXPECT_FALSE(fs::exists(library / "library.open")) << "left as by a program that did not close it";
    // What the next opening compares: the index as the clean close stamped it.
    std::ifstream stamp(library / "library.closed");
    const std::string stamped((std::istreambuf_iterator<char>(stamp)), {});
    EXPECT_EQ(stamped, photos::detail::LibraryLayout{library}.indexStamp()) << "no stamp of a clean close";
    EXPECT_FALSE(fs::exists(root / "runtime" / "vantorelle" / "watch.sock"));
    EXPECT_FALSE(fs::exists(root / "runtime" / "vantorelle" / "instance.sock"));
}

namespace {

using testx::PrivateXvfb;

/// What a shell command prints.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char chunk[256];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
            out.append(chunk, n);
        ::pclose(pipe);
    }
    return out;
}

struct WindowGeometry {
    int x = -1, y = -1, width = 0, height = 0;
};

/// The program's visible window on `display`, as the X server has it.
std::optional<WindowGeometry> programWindow(const std::string& display) {
    const std::string shell = commandOutput("DISPLAY=" + display +
                                            " xdotool search --onlyvisible --name '^Vantorelle$' "
                                            "getwindowgeometry --shell 2>/dev/null");
    WindowGeometry g;
    std::istringstream lines(shell);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    if (g.width <= 0 || g.height <= 0) return std::nullopt;
    return g;
}

/// The capture button's centre in the screenshot (points): the longest run
/// of white down the middle column of the lower third, its middle.
std::optional<QPoint> shutterIn(const QImage& shot) {
    const int x = shot.width() / 2;
    int best = 0, bestEnd = 0, run = 0;
    for (int y = shot.height() * 2 / 3; y < shot.height(); ++y) {
        const QColor c = shot.pixelColor(x, y);
        run = c.red() > 240 && c.green() > 240 && c.blue() > 240 ? run + 1 : 0;
        if (run > best) best = run, bestEnd = y;
    }
    if (best < 20) return std::nullopt;
    return QPoint(x, bestEnd - best / 2);
}

} // namespace

// The window was the device's screen at 1:1 whatever the screen: on a
// laptop's 1366 x 768 the phone's bottom toolbar, shutter and all, lay
// below the screen's edge. Now it is shown whole, scaled down, and a click
// on the shutter takes a photo; where it fits it stays 1:1.
TEST_F(ProgramTest, UnderXTheWindowFitsTheScreenAndItsShutterTakesAPhoto) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    preauthorise();
    struct Case {
        std::string screen;
        QSize size;
        bool scaled;
        std::string scale; // one of Qt's scale variables, or none
        int ratio;         // the device pixels of a logical one
    };
    // A high-density laptop's screen at Qt's scale of 2 holds 1280 x 800
    // logical pixels: the window is scaled there too.
    for (const Case& c : {Case{"1366x768", {1366, 768}, true, "", 1}, Case{"1920x1080", {1920, 1080}, false, "", 1},
                          Case{"2560x1600", {2560, 1600}, true, "QT_SCALE_FACTOR=2", 2}}) {
        SCOPED_TRACE(c.screen + " " + c.scale);
        PrivateXvfb x(c.screen);
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const fs::path shot = root / ("shot-" + c.screen + ".png");
        std::vector<std::string> extra{"DISPLAY=" + x.display()};
        if (!c.scale.empty()) extra.push_back(c.scale);
        Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, env(extra));
        ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
        const QImage points(QString::fromStdString(shot.string()));
        EXPECT_EQ(points.size(), QSize(393, 852)) << "the screenshot is the device's screen";
        const auto window = programWindow(x.display());
        ASSERT_TRUE(window);
        const QRect onScreen(window->x, window->y, window->width, window->height);
        EXPECT_TRUE(QRect(QPoint(0, 0), c.size).contains(onScreen))
            << onScreen.x() << "," << onScreen.y() << " " << onScreen.width() << "x" << onScreen.height();
        if (!c.scaled) {
            EXPECT_EQ(onScreen.size(), QSize(393, 852));
            program.signal(SIGTERM);
            EXPECT_EQ(program.wait(30), 0);
            continue;
        }
        EXPECT_LT(onScreen.height(), 852 * c.ratio);
        // The same shape, scaled down uniformly.
        EXPECT_NEAR(double(onScreen.width()) / onScreen.height(), 393.0 / 852.0, 0.01);
        const auto shutter = shutterIn(points);
        ASSERT_TRUE(shutter) << "no capture button in the screenshot";
        const double scale = double(onScreen.height()) / 852;
        const QPoint click(onScreen.x() + int(shutter->x() * scale),
                           onScreen.y() + int(shutter->y() * scale));
        EXPECT_TRUE(onScreen.contains(click));
        // The photo is saved on the library's queue: its file first.
        auto waitForFiles = [&](std::size_t count) {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (libraryFileKinds(root / "library").size() < count && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        };
        const std::string pointer = "DISPLAY=" + x.display() + " xdotool mousemove " +
                                    std::to_string(click.x()) + " " + std::to_string(click.y());
        // The volume buttons are a shutter from 2 s after the camera screen
        // became active, which was before its first frame: a key sooner
        // only moves the volume. That, not the view, lost a key right after
        // the click in one of four runs, where the photo was quicker.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        const std::size_t before = libraryFileKinds(root / "library").size();
        // The keys that stand in for the phone's body reach a scaled window,
        // before any click (no window manager gives the view the keys) and
        // right after one: the volume key presses the shutter.
        ASSERT_EQ(std::system(("DISPLAY=" + x.display() + " xdotool key plus").c_str()), 0);
        waitForFiles(before + 1);
        EXPECT_EQ(libraryFileKinds(root / "library").size(), before + 1) << "the key before any click";
        ASSERT_EQ(std::system((pointer + " click 1 key plus").c_str()), 0);
        waitForFiles(before + 3);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(60), 0);
        EXPECT_EQ(libraryFileKinds(root / "library").size(), before + 3)
            << "the click on the shutter and the volume key right after it took a photo each";
    }
}

namespace {

/// A client of the test's own on an X server: a window covering the whole
/// screen, given the input focus, and what the server says of the stacking
/// and the focus.
class CoveringWindow {
public:
    explicit CoveringWindow(const std::string& display) {
        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        const uint32_t white = screen_->white_pixel;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                          screen_->width_in_pixels, screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, XCB_CW_BACK_PIXEL, &white);
        xcb_map_window(connection_, window_);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~CoveringWindow() { xcb_disconnect(connection_); }
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;

    xcb_window_t window() const { return window_; }
    /// The root's mapped child on top of the stacking order.
    xcb_window_t topmost() {
        xcb_window_t top = XCB_NONE;
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
        if (!tree) return top;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        // Bottom to top: the last mapped one is on top.
        for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0 && top == XCB_NONE; --i) {
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) top = children[i];
            std::free(a);
        }
        std::free(tree);
        return top;
    }
    xcb_window_t focus() {
        xcb_get_input_focus_reply_t* r =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t f = r ? r->focus : XCB_NONE;
        std::free(r);
        return f;
    }

private:
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }
    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
};

} // namespace

// A second start raised and activated the window inside the scaled view,
// which is not on the screen: the view stayed behind what covered it. Now
// what is on the screen comes to the front and takes the keys, scaled or
// not. No window manager here: the server's own stacking and input focus.
TEST_F(ProgramTest, ASecondStartBringsTheWindowOnTheScreenToTheFront) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    preauthorise();
    for (const std::string screen : {"1366x768", "1920x1080"}) {
        SCOPED_TRACE(screen);
        PrivateXvfb x(screen);
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        const fs::path shot = root / "shot.png";
        Process program({VANTORELLE_PROGRAM, "--screenshot", shot.string()}, env({"DISPLAY=" + x.display()}));
        ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
        const std::string id = commandOutput("DISPLAY=" + x.display() +
                                             " xdotool search --onlyvisible --name '^Vantorelle$' 2>/dev/null");
        const xcb_window_t shown = xcb_window_t(std::strtoul(id.c_str(), nullptr, 10));
        ASSERT_NE(shown, XCB_NONE) << "no window on the screen";
        CoveringWindow cover(x.display());
        ASSERT_EQ(cover.topmost(), cover.window());
        ASSERT_EQ(cover.focus(), cover.window());

        Process second({VANTORELLE_PROGRAM, "vantorelle://mode.selfie"}, env({"DISPLAY=" + x.display()}));
        EXPECT_EQ(second.wait(20), 0) << "the second start is forwarded and acknowledged";
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while ((cover.topmost() != shown || cover.focus() != shown) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(cover.topmost(), shown) << "on top of the stacking order";
        EXPECT_EQ(cover.focus(), shown) << "with the input focus";
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(30), 0);
    }
}


// In the scaled window the access question was a sub-window of the view's
// scene, where it held nothing: a second click on the shutter and the
// volume key, with the question up, each made a photo that waited for the
// answer. Now it holds the window beneath it as at 1:1: a quit with it up
// says only the first photo is not saved.
TEST_F(ProgramTest, TheAccessQuestionOverTheScaledWindowHoldsTheShutterAndTheKeys) {
    if (!onPath("Xvfb") || !onPath("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    PrivateXvfb x("1366x768");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::string display = "DISPLAY=" + x.display();
    const fs::path shot = root / "shot.png";
    // stderr joins stdout, where the reason is read.
    Process program(
        {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANTORELLE_PROGRAM, "--screenshot", shot.string()},
        env({display}));
    ASSERT_NE(program.waitForLine("screenshot:", 60), "") << "no screenshot";
    const QImage points(QString::fromStdString(shot.string()));
    const auto window = programWindow(x.display());
    ASSERT_TRUE(window);
    ASSERT_LT(window->height, 852) << "shown scaled";
    const auto shutter = shutterIn(points);
    ASSERT_TRUE(shutter) << "no capture button in the screenshot";
    const double scale = double(window->height) / 852;
    const std::string pointer = display + " xdotool mousemove " +
                                std::to_string(window->x + int(shutter->x() * scale)) + " " +
                                std::to_string(window->y + int(shutter->y() * scale));
    auto visibleWindows = [&] {
        const std::string out = commandOutput(display + " xdotool search --onlyvisible --name . 2>/dev/null");
        return std::count(out.begin(), out.end(), '\n');
    };
    // The volume key is a shutter once the camera screen has been up 2 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto before = visibleWindows();
    ASSERT_EQ(std::system((pointer + " click 1").c_str()), 0);
    // A fresh library: the photo, once made, asks for access.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (visibleWindows() <= before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(visibleWindows(), before) << "the access question is a window of its own over the view";

    ASSERT_EQ(std::system((pointer + " click 1 key plus").c_str()), 0);
    // Time for a press the question let through to reach the camera.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(60), 0);
    std::string said;
    for (std::string line; said.empty() && !(line = program.waitForLine("vantorelle: ", 5)).empty();)
        if (line.find(" not saved") != std::string::npos) said = line;
    EXPECT_EQ(said, "vantorelle: 1 photo is not saved: the library's access question was not answered")
        << "the click and the key under the question took no photo";
    EXPECT_TRUE(photosInLibrary().empty());
}
