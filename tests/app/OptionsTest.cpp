/*
 * Checks ProgramOptions::parse on plain argument lists: a usable list yields options, a refused
 * one yields none and a one-line error.
 */
#include "app/ProgramOptions.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgramOptions, AcceptsTheOptionsAndOneURL) {
    // Covers both spellings of a value: the next argument, or after an equals sign.
    const auto parsed =
        ProgramOptions::parse({"--device", "pad", "--scene=a.png,b.png", "--screenshot", "s.png",
                               "--quit-after-first-frame", "vantorelle://mode.selfie"});
    // Must be an ASSERT: the lines below dereference the options.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->device, "pad");
    EXPECT_EQ(parsed.options->scene, "a.png,b.png");
    EXPECT_EQ(parsed.options->screenshot, "s.png");
    EXPECT_TRUE(parsed.options->quitAfterFirstFrame);
    EXPECT_EQ(parsed.options->url, "vantorelle://mode.selfie");
}

TEST(ProgramOptions, RefusesWhatItDoesNotKnowInOneLine) {
    // In order: unknown option, no scheme, two URLs, missing value, empty value, empty scheme.
    const std::vector<std::vector<std::string>> refused{
        {"--fast"},   {"photo"},         {"vantorelle://a", "vantorelle://b"},
        {"--device"}, {"--screenshot="}, {"://x"}};
    for (const auto& arguments : refused) {
        const auto parsed = ProgramOptions::parse(arguments);
        // Indexing the first argument needs every list above to be non-empty.
        EXPECT_FALSE(parsed.options) << arguments[0];
        EXPECT_FALSE(parsed.error.empty());
        // Even a trailing newline fails this.
        EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
    }
}

} // namespace
