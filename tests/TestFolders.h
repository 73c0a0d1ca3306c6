#pragma once
// Folders of one test process. Each is made with mkdtemp under $TMPDIR (or
// /tmp), so test runs side by side, of one build or of several, never share
// a file and never meet a folder an earlier run left behind.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testfolders {

/// A new empty folder "<prefix>-XXXXXX"; aborts the test process when none
/// can be made (nothing could be tested without it).
inline std::filesystem::path makeTemporaryFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
        std::perror(pattern.c_str());
        std::abort();
    }
    return buffer.data();
}

/// A temporary folder removed with the object.
class ScopedFolder {
public:
    explicit ScopedFolder(const std::string& prefix = "vantorelle-test")
        : path_(makeTemporaryFolder(prefix)) {}
    ~ScopedFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Where tests put files a person may want to look at:
/// $VANTORELLE_TEST_ARTIFACTS when that variable is set, else a folder of this
/// process's own, made on first use, printed once and kept after the run so
/// the files can still be looked at.
inline std::filesystem::path artifactRoot() {
    if (const char* env = std::getenv("VANTORELLE_TEST_ARTIFACTS"); env && *env) {
        std::filesystem::create_directories(env);
        return env;
    }
    static const std::filesystem::path own = [] {
        auto made = makeTemporaryFolder("vantorelle-artifacts");
        std::printf("Test pictures are kept in %s\n", made.c_str());
        std::fflush(stdout);
        return made;
    }();
    return own;
}

/// The artifact folder's subfolder <name>.
inline std::filesystem::path artifactFolder(const std::string& name) {
    const auto dir = artifactRoot() / name;
    std::filesystem::create_directories(dir);
    return dir;
}

/// A new folder of this process holding config/, runtime/ (0700), pictures/
/// and library/, named by XDG_CONFIG_HOME, XDG_RUNTIME_DIR, XDG_PICTURES_DIR
/// and VANTORELLE_PHOTO_LIBRARY from now on, so nothing reaches the user's own.
inline std::filesystem::path usePrivateDesktopFolders(const std::string& prefix) {
    const std::filesystem::path base = makeTemporaryFolder(prefix);
    for (const char* name : {"config", "runtime", "pictures", "library"})
        std::filesystem::create_directories(base / name);
    std::filesystem::permissions(base / "runtime", std::filesystem::perms::owner_all);
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base / "runtime").c_str(), 1);
    ::setenv("XDG_PICTURES_DIR", (base / "pictures").c_str(), 1);
    ::setenv("VANTORELLE_PHOTO_LIBRARY", (base / "library").c_str(), 1);
    return base;
}

} // namespace testfolders
