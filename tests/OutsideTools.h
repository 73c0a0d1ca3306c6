#pragma once
// The outside readers the tests check our files with (exiftool, heif-info,
// LibRaw's tools, plistutil). A test that needs one that is not installed
// skips and names it, rather than failing or passing without the check.

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace outsidetools {

/// Whether `tool` is a command on PATH.
inline bool available(const std::string& tool) {
    return std::system(("command -v '" + tool + "' >/dev/null 2>&1").c_str()) == 0;
}

/// The first of `tools` that is missing; empty when all are there.
inline std::string firstMissing(std::initializer_list<const char*> tools) {
    for (const char* tool : tools)
        if (!available(tool)) return tool;
    return {};
}

} // namespace outsidetools

/// Skips the running test, naming the tool, when one of the tools is missing.
#define SKIP_WITHOUT_TOOLS(...)                                                                              \
    do {                                                                                                     \
        const std::string missingTool = outsidetools::firstMissing({__VA_ARGS__});                           \
        if (!missingTool.empty()) GTEST_SKIP() << missingTool << " is not installed";                        \
    } while (0)
