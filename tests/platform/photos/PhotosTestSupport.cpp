/*
 * Gives the photo tests scratch folders, plain file and shell helpers, a second run of the same
 * test program, and the shared library fixture. ChildProcess starts this executable with one test
 * selected and names the pipe's write end in an environment variable; in the child,
 * childReportFd() reads that number back and reportToParent() writes to it, while the parent
 * collects the bytes through readByte() and readLine(). The fixture makes the folder and the
 * prompt before it opens the library, and closes the library before the folder goes. Library work
 * waits on a manual scheduler, so results that come through a callback show up only after drain().
 */
#include "PhotosTestSupport.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace photos::test {

namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset, otherwise the folder would land in the file
    // system's root.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorelle-photos-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy of the pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that can't be opened reads as empty, so a caller can't tell it from an empty file.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> filesBelow(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    // A folder that was never made gives an empty set, so tests can ask about one that may not
    // exist.
    if (!fs::exists(folder, ec)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) out.insert(fs::relative(e.path(), folder).string());
    return out;
}

std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    // Output longer than the buffer is gathered in pieces: 10000 bytes can come as 4096, 4096 and
    // 1808.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // Exit status 0 alone counts as success. The shell reports a missing command as 127, which
    // ends here too, and output already read is dropped.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool haveTool(const std::string& name) {
    return runCommand("command -v " + name).has_value();
}

Date dateAt(double seconds) {
    // 2024-01-01 00:00:00 UTC plus the seconds, to the microsecond.
    return Date(std::chrono::seconds(1704067200)) +
           std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6));
}

// ---------------------------------------------------------------------------

namespace {
// The name begins with the prefix the constructor filters out, so a child that starts its own
// child doesn't hand on its own descriptor number.
constexpr const char* reportFdVariable = "VANTORELLE_PHOTOS_CHILD_FD";
}

ChildProcess::ChildProcess(const std::string& testFilter, const std::vector<std::string>& environment) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The child takes only the variables given here, none of an earlier child's.
    std::vector<std::string> env;
    // 18 and 6 are the lengths of the two prefixes and must change with them. Dropping the GTEST_
    // variables keeps the parent's test settings from steering the child.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "VANTORELLE_PHOTOS_", 18) != 0 && std::strncmp(*e, "GTEST_", 6) != 0)
            env.emplace_back(*e);
    env.insert(env.end(), environment.begin(), environment.end());
    env.push_back(std::string(reportFdVariable) + "=" + std::to_string(fds[1]));
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the spawn.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The link names the running program whatever the working directory or argv[0].
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testFilter;
    std::vector<char*> argv{self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns its error number instead of setting errno. The destructor doesn't run
    // when a constructor throws, so the read end has to be closed by hand here.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start a child process");
    }
    pid_ = pid;
    fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (!reaped_) kill();
    if (fd_ >= 0) ::close(fd_);
}

std::optional<char> ChildProcess::readByte(int timeoutMs) {
    if (!buffer_.empty()) {
        char c = buffer_.front();
        buffer_.erase(0, 1);
        return c;
    }
    pollfd p{fd_, POLLIN, 0};
    char c = 0;
    // When the child has closed its end, poll still returns 1 but read returns 0, so a closed pipe
    // and a timeout both give nothing.
    if (::poll(&p, 1, timeoutMs) == 1 && ::read(fd_, &c, 1) == 1) return c;
    return std::nullopt;
}

// The timeout applies to each byte, not to the line: a slow writer can take longer in total. A
// line cut off before its newline is dropped.
std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    std::string line;
    for (;;) {
        auto c = readByte(timeoutMs);
        if (!c) return std::nullopt;
        if (*c == '\n') return line;
        line.push_back(*c);
    }
}

// A child already reaped gets no signal, since its pid may belong to another process by now; the
// answer then comes from the stored status. A child that exited by itself before the signal gives
// false.
bool ChildProcess::kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
    int status = wait();
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child can be reaped just once, so the first call stores the status and later calls return it.
int ChildProcess::wait() {
    if (!reaped_) {
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return status_;
}

int childReportFd() {
    const char* fd = std::getenv(reportFdVariable);
    return fd ? std::atoi(fd) : -1;
}

void reportToParent(const std::string& text) {
    // Up to PIPE_BUF bytes go in one piece: a kill never leaves half a report.
    ssize_t ignored = ::write(childReportFd(), text.data(), text.size());
    (void)ignored;
}

// ---------------------------------------------------------------------------

void LibraryTest::SetUp() {
    folder_ = std::make_unique<TemporaryFolder>();
    prompt_ = std::make_shared<SettablePhotoLibraryPrompt>(AuthorizationStatus::authorized, true);
    library_ = openLibrary();
    ASSERT_TRUE(library_);
}

void LibraryTest::TearDown() {
    closeLibrary();
    folder_.reset();
}

std::shared_ptr<PhotoLibrary> LibraryTest::openLibrary(PhotoLibrary::Options options) {
    // The fixture's folder replaces any rootPath the caller set; the other options pass through.
    options.rootPath = root();
    // The options don't keep the prompt alive, so prompt_ must outlive the library's use of it. A
    // caller's own live prompt is kept.
    if (options.prompt.expired()) options.prompt = prompt_;
    PhotosError error;
    auto library = PhotoLibrary::open(std::move(options), &error);
    EXPECT_TRUE(library) << error.message;
    return library;
}

void LibraryTest::closeLibrary() {
    // Queued work runs while the fixture still holds the library.
    drain();
    library_.reset();
}

void LibraryTest::reopen() {
    // The fixture lets go of the old library before opening the same folder again.
    closeLibrary();
    library_ = openLibrary();
}

AuthorizationStatus LibraryTest::grant(AccessLevel level) {
    std::optional<AuthorizationStatus> answer;
    library_->requestAuthorization(level, [&](AuthorizationStatus s) { answer = s; });
    // The answer is delivered by queued work, and the callback writes to a local, so the queues
    // must run before this returns.
    drain();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(AuthorizationStatus::notDetermined);
}

std::string LibraryTest::addPhoto(std::optional<Date> date, std::optional<Bytes> bytes) {
    static const Bytes jpeg = makeJpeg(64, 48);
    std::string identifier;
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::photo, bytes ? *bytes : jpeg);
        if (date) request.setCreationDate(*date);
        // The identifier is taken inside the block, where the request exists, and is returned once
        // the change has finished.
        identifier = request.localIdentifier();
    });
    EXPECT_FALSE(error) << error->message;
    return identifier;
}

std::string LibraryTest::addVideo(std::optional<Date> date) {
    std::string identifier;
    auto error = library_->performChangesAndWait([&](ChangeRequests& changes) {
        auto& request = changes.creationRequestForAsset();
        request.addResource(AssetResourceType::video, makeMp4());
        request.setPixelSize(1920, 1080);
        if (date) request.setCreationDate(*date);
        identifier = request.localIdentifier();
    });
    EXPECT_FALSE(error) << error->message;
    return identifier;
}

AssetPtr LibraryTest::assetWithIdentifier(const std::string& identifier) {
    return library_->fetchAssets(std::vector<std::string>{identifier}).firstObject();
}

FetchResult<Asset> LibraryTest::userLibrary(const FetchOptions& options) {
    auto collections = library_->fetchAssetCollections(AssetCollectionType::smartAlbum,
                                                       AssetCollectionSubtype::smartAlbumUserLibrary);
    if (collections.empty()) return {};
    return library_->fetchAssets(*collections.firstObject(), options);
}

std::vector<std::string> LibraryTest::identifiers(const FetchResult<Asset>& result) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < result.count(); ++i) {
        auto asset = result.objectAt(i);
        // A missing object keeps its place as "<gone>", so the list stays as long as the result
        // and a comparison shows where the gap is.
        out.push_back(asset ? asset->localIdentifier() : std::string("<gone>"));
    }
    return out;
}

} // namespace photos::test
