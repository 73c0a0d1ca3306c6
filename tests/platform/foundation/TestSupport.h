#pragma once
// Temporary folders and small file helpers for the foundation tests.

#include "tests/TestFolders.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace foundation::test {

class TempDir : public testfolders::ScopedFolder {
public:
    TempDir() : ScopedFolder("vt-foundation") {}
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/// Output of a shell command, or nothing when it could not run or failed.
inline bool runCommand(const std::string& command, std::string* output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        output->append(buf, n);
    return ::pclose(pipe) == 0;
}

inline bool haveTool(const std::string& tool) {
    std::string out;
    return runCommand("command -v " + tool + " >/dev/null 2>&1", &out);
}

} // namespace foundation::test
