#pragma once
// The program's command line: --device NAME|PATH, --scene IMAGE[,DEPTH],
// --screenshot PATH, --quit-after-first-frame, --intents, --help and at most one URL
// (scheme "://" ...). Options take "--name value" or "--name=value".

#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    std::optional<std::string> device;
    std::optional<std::string> scene;
    std::optional<std::string> screenshot;
    std::optional<std::string> url;
    bool quitAfterFirstFrame = false;
    /// Print the app intents the program contains and leave.
    bool listIntents = false;
    bool help = false;

    static struct ParsedOptions parse(const std::vector<std::string>& arguments);
    static std::string usage();
};

/// The options, or the one-line reason they were refused.
struct ParsedOptions {
    std::optional<ProgramOptions> options;
    std::string error;
};
