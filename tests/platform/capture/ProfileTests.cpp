/*
 * These tests check how a device profile is read from JSON and how the shared registry picks the
 * one in force. The loader tests call DeviceProfile::load and look at its result together with the
 * error string it fills. The registry tests switch DeviceRegistry::shared() by name, path, command
 * line or environment and read back the profile or the hardware identifier. That registry is one
 * object for the whole process, so a test that switches it should leave the default profile behind
 * for the tests that follow.
 */
#include "TestSupport.h"

#include "platform/sensors/HardwareIdentifier.h"
#include "tests/TestFolders.h"

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace capture;
using namespace capture::test;

namespace {

// One folder per test process, so builds testing side by side never share files.
std::filesystem::path writeTemp(const std::string& name, const std::string& text) {
    // The folder is made on the first call and lasts until the process ends, so the paths handed
    // out earlier stay usable for the rest of the run.
    static const testfolders::ScopedFolder folder("vantorelle-profiles");
    auto p = folder.path() / ("vantorelle-profile-" + name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned. Writing a name again replaces its text.
    std::ofstream(p) << text;
    return p;
}

// The refusal cases search this text for "wide", [25, 2000] and [320, 240] as spelled here. If the
// spacing changes, find returns npos and replace throws std::out_of_range while the table is being
// built.
const char* kMinimal = R"({"modelIdentifier": "iPhone12,8", "screen": {"width": 375, "height": 667},
  "back": [{"type": "wide", "formats": [{"video": [320, 240], "photo": [[640, 480]], "iso": [25, 2000],
            "exposureDuration": [0.00002, 0.3]}]}]})";

} // namespace

TEST(DeviceProfile, ShippedProfilesLoadWithWhatTheAppNeeds) {
    for (auto name : {"three-lens-phone", "one-lens-phone", "pad"}) {
        std::string error;
        auto p = DeviceProfile::load(DeviceProfile::directory() / (std::string(name) + ".json"), &error);
        ASSERT_TRUE(p) << error;
        EXPECT_FALSE(p->modelIdentifier.empty());
        EXPECT_GT(p->screenSize.width, 0);
        EXPECT_GE(p->scale, 1);
        // The name has to equal the file name without .json, since that is how callers select a
        // shipped profile.
        EXPECT_EQ(p->name, name);
        // Each side starts on its wide lens, so both sides need one.
        bool back = false, front = false;
        for (auto& c : p->cameras) {
            back |= c.position == DevicePosition::back && c.type == DeviceType::builtInWideAngleCamera;
            front |= c.position == DevicePosition::front && c.type == DeviceType::builtInWideAngleCamera;
        }
        EXPECT_TRUE(back) << name;
        EXPECT_TRUE(front) << name;
    }
}

TEST(DeviceProfile, TheDefaultIsTheThreeLensPhoneWithDepthRawAndLinearRaw) {
    auto p = DeviceProfile::builtInDefault();
    EXPECT_EQ(p.name, "three-lens-phone");
    int lenses = 0;
    bool backDepth = false, frontDepth = false, raw = false, linear = false;
    for (auto& c : p.cameras) {
        // Only single lenses count. The back dual camera that the next check looks for is a
        // further entry in the list and would otherwise make the total 4.
        if (c.position == DevicePosition::back &&
            (c.type == DeviceType::builtInUltraWideCamera || c.type == DeviceType::builtInWideAngleCamera ||
             c.type == DeviceType::builtInTelephotoCamera))
            ++lenses;
        backDepth |= c.position == DevicePosition::back && c.type == DeviceType::builtInDualCamera &&
                     c.supportsDepth && c.supportsPortraitMatte;
        frontDepth |= c.position == DevicePosition::front && c.supportsDepth && c.supportsPortraitMatte;
        raw |= c.supportsBayerRAW;
        linear |= c.supportsLinearRAW;
    }
    EXPECT_EQ(lenses, 3);
    EXPECT_TRUE(backDepth && frontDepth && raw && linear);
    // The front wide lens shares the TrueDepth camera's sensor; depth stays on the TrueDepth camera.
    const CameraProfile* frontWide = nullptr;
    const CameraProfile* trueDepth = nullptr;
    for (auto& c : p.cameras)
        if (c.position == DevicePosition::front) {
            if (c.type == DeviceType::builtInWideAngleCamera) frontWide = &c;
            if (c.type == DeviceType::builtInTrueDepthCamera) trueDepth = &c;
        }
    // Both pointers are dereferenced below, so a missing camera has to end the test here.
    ASSERT_TRUE(frontWide && trueDepth);
    EXPECT_EQ(frontWide->uniqueID, "front-wide");
    EXPECT_FALSE(frontWide->supportsDepth);
    EXPECT_FALSE(frontWide->supportsPortraitMatte);
    EXPECT_TRUE(trueDepth->supportsDepth);
    EXPECT_EQ(frontWide->pixelPitch, trueDepth->pixelPitch);
    EXPECT_EQ(frontWide->focalLength, trueDepth->focalLength);
    // Equal lengths are asserted first because the loop uses one index for both lists.
    ASSERT_EQ(frontWide->formats.size(), trueDepth->formats.size());
    for (std::size_t i = 0; i < frontWide->formats.size(); ++i) {
        EXPECT_EQ(frontWide->formats[i].videoDimensions, trueDepth->formats[i].videoDimensions);
        EXPECT_TRUE(frontWide->formats[i].supportedDepthDataFormats.empty());
    }
    auto one = DeviceProfile::load(DeviceProfile::directory() / "one-lens-phone.json");
    ASSERT_TRUE(one);
    for (auto& c : one->cameras)
        EXPECT_FALSE(c.supportsDepth || c.supportsBayerRAW || c.supportsLinearRAW);
    auto pad = DeviceProfile::load(DeviceProfile::directory() / "pad.json");
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->idiom, "pad");
}

TEST(DeviceProfile, BadFilesAreRefusedWithTheFileAndTheFault) {
    // A case is a file's text and a fragment its error must contain. The edited texts replace
    // exactly as many characters as the search text has: 6 for "wide" with its quotes, 10 for [25,
    // 2000] and for [320, 240].
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    } cases[] = {
        {"not-json", "{ \"screen\": ", "not valid JSON"},
        {"array", "[1, 2]", "expected a JSON object"},
        {"no-model", R"({"screen": {"width": 375, "height": 667}})", "missing \"modelIdentifier\""},
        {"bad-type", std::string(kMinimal).replace(std::string(kMinimal).find("\"wide\""), 6, "\"fisheye\""),
         "back[0].type: unknown camera type \"fisheye\""},
        {"bad-iso", std::string(kMinimal).replace(std::string(kMinimal).find("[25, 2000]"), 10, "[2000, 25]"),
         "back[0].formats[0].iso"},
        {"odd-size",
         std::string(kMinimal).replace(std::string(kMinimal).find("[320, 240]"), 10, "[321, 240]"),
         "back[0].formats[0].video: dimensions must be even"},
        {"no-formats",
         R"({"modelIdentifier": "x", "screen": {"width": 375, "height": 667}, "back": [{"type": "wide"}]})",
         "back[0]: needs a non-empty list \"formats\""},
        {"zero-scale", R"({"modelIdentifier": "x", "screen": {"width": 375, "height": 667, "scale": 0}})",
         "screen.scale: value 0 is out of range"},
    };
    for (auto& c : cases) {
        auto path = writeTemp(c.name, c.text);
        // A fresh string for each case keeps one case's message from satisfying the next.
        std::string error;
        EXPECT_FALSE(DeviceProfile::load(path, &error)) << c.name;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(DeviceProfile::load("/nonexistent/phone.json", &error));
    EXPECT_NE(error.find("/nonexistent/phone.json: cannot be opened (no such file)"), std::string::npos)
        << error;
    // A device or a FIFO is refused at once: reading /dev/zero never ended,
    // and a FIFO blocked the start until something wrote to it.
    const auto fifo = writeTemp("fifo", "");
    // writeTemp serves only to obtain a path here. mkfifo fails with EEXIST when the path is
    // taken, so the empty file goes first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::filesystem::path& special : {std::filesystem::path("/dev/zero"), fifo}) {
        // A loader that tried to read these would hang the test instead of failing it: /dev/zero
        // has no end, and opening a FIFO for reading normally waits for a writer.
        EXPECT_FALSE(DeviceProfile::load(special, &error));
        EXPECT_NE(error.find(special.string() + ": cannot be opened ("), std::string::npos) << error;
        EXPECT_NE(error.find("not a regular file)"), std::string::npos) << error;
    }
    // The unedited text must load; otherwise the three cases made from it could be refused for
    // something other than their edit.
    EXPECT_TRUE(DeviceProfile::load(writeTemp("minimal", kMinimal), &error)) << error;
}

TEST(DeviceRegistry, ARefusedProfileLeavesTheDefaultInUse) {
    auto& r = DeviceRegistry::shared();
    // Another profile is selected first so that the return to the default can be seen. Starting
    // from the default, a refusal that changed nothing would pass too.
    ASSERT_TRUE(r.selectProfile("one-lens-phone"));
    EXPECT_EQ(r.profile().modelIdentifier, "iPhone12,8");
    EXPECT_FALSE(r.selectProfile(writeTemp("broken", "{").string()));
    EXPECT_EQ(r.profile().name, "three-lens-phone");
    EXPECT_NE(r.lastError().find("not valid JSON"), std::string::npos);
    EXPECT_FALSE(r.selectProfile("no-such-phone"));
    EXPECT_NE(r.lastError().find("no such device profile (known: "), std::string::npos) << r.lastError();
    EXPECT_NE(r.lastError().find("pad"), std::string::npos);
    EXPECT_EQ(r.profile().name, "three-lens-phone");
}

TEST(DeviceRegistry, TheActiveProfileNamesTheHardware) {
    auto& r = DeviceRegistry::shared();
    ASSERT_TRUE(r.selectProfile("pad"));
    // The identifier is read again after each switch, so a value remembered from the first call
    // would fail further down.
    EXPECT_EQ(sensors::hardwareIdentifier(), "iPad13,18");
    const char* args[] = {"vantorelle", "--device", "one-lens-phone"};
    EXPECT_TRUE(r.configure(3, args));
    EXPECT_EQ(sensors::hardwareIdentifier(), "iPhone12,8");
    // A refused profile leaves the default, and its identifier, in force.
    EXPECT_FALSE(r.selectProfile("no-such-phone"));
    EXPECT_EQ(sensors::hardwareIdentifier(), "iPhone15,2");
    EXPECT_TRUE(r.selectProfile(writeTemp("minimal", kMinimal).string()));
    EXPECT_EQ(sensors::hardwareIdentifier(), "iPhone12,8");
    useDefaultProfile();
    EXPECT_EQ(sensors::hardwareIdentifier(), r.profile().modelIdentifier);
}

TEST(DeviceRegistry, CommandLineOptionWinsOverTheEnvironment) {
    auto& r = DeviceRegistry::shared();
    // The last argument overwrites a value already in the environment, so the result does not
    // depend on the shell that runs the tests.
    setenv("VANTORELLE_DEVICE", "pad", 1);
    const char* none[] = {"vantorelle"};
    EXPECT_TRUE(r.configure(1, none));
    EXPECT_EQ(r.profile().idiom, "pad");
    const char* args[] = {"vantorelle", "--device", "one-lens-phone"};
    // The variable still says pad here, so getting one-lens-phone shows that the option is
    // preferred.
    EXPECT_TRUE(r.configure(3, args));
    EXPECT_EQ(r.profile().name, "one-lens-phone");
    const char* joined[] = {"vantorelle", "--device=pad"};
    EXPECT_TRUE(r.configure(2, joined));
    EXPECT_EQ(r.profile().name, "pad");
    // The environment belongs to the whole process, so the variable is removed before later tests
    // can configure from it.
    unsetenv("VANTORELLE_DEVICE");
    useDefaultProfile();
}

TEST(DeviceRegistry, ABadSceneFileIsRefusedAndTheStandardSceneStays) {
    auto& r = DeviceRegistry::shared();
    EXPECT_FALSE(r.useSceneFile("/nonexistent/scene.png", std::nullopt));
    EXPECT_NE(r.lastError().find("/nonexistent/scene.png: no such file"), std::string::npos) << r.lastError();
    // The name ends in .png but the bytes are plain text, so the refusal has to come from the
    // content.
    auto junk = writeTemp("junk.png", "this is not an image at all");
    EXPECT_FALSE(r.useSceneFile(junk, std::nullopt));
    EXPECT_NE(r.lastError().find("not a readable PNG, JPEG, HEIC or DNG image"), std::string::npos)
        << r.lastError();
    EXPECT_TRUE(r.scene(DevicePosition::back));
}
