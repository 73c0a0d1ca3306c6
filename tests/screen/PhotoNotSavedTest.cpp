// A photo that does not reach the photo library is said on the camera screen:
// the shutter pressed on the program's own screen, over a library that was
// refused access or cannot take the file, ends in the message box.

#include "CameraScreenSupport.h"

#include "../platform/ui/UiTestSupport.h"
#include "controls/BottomToolbar.h"
#include "controls/CaptureButton.h"
#include "controls/CaptureControlsToolbar.h"
#include "controls/MessageBox.h"
#include "core/CameraController.h"
#include "platform/foundation/Bundle.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/ui/Label.h"
#include "tests/ScopedEnvironment.h"
#include "tests/TestFolders.h"

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

#if defined(__SANITIZE_THREAD__)
// Under the thread sanitizer a 12-megapixel photo takes minutes to render;
// what is tested here is what the screen says, not the photo's size.
constexpr int kPhotoReduction = 8;
#else
constexpr int kPhotoReduction = 1;
#endif

struct LossCase {
    const char* name;
    photos::AuthorizationStatus answer; ///< the user's answer to the access question
    bool libraryCannotWrite;            ///< the library's staging folder is a file
    const char* messageKey;
    int presses; ///< each one says it again
    bool readOnlyDisk = false;
    bool refusedLibrary = false; ///< the program's library is a folder of other files
    bool saidAtThePress = false; ///< known before the photo is taken
};

class PhotoNotSaved : public CameraScreenTest, public ::testing::WithParamInterface<LossCase> {
protected:
    void SetUp() override {
        CameraScreenTest::SetUp();
        if (GetParam().refusedLibrary) {
            std::ofstream(folder.path() / "notes.txt") << "someone's notes";
            place.emplace(
                testenv::ScopedEnvironment::Vars{{"VANTORELLE_PHOTO_LIBRARY", folder.path().string()}});
            photos::PhotoLibrary::setShared(nullptr);
            return;
        }
        photos::PhotoLibrary::Options options;
        options.rootPath = folder.path();
        options.prompt = prompt;
        if (GetParam().readOnlyDisk) {
            photos::PhotoLibrary::open(options).reset(); // made, then found on a read-only disk
            options.isReadOnlyDisk = [](const std::filesystem::path&) { return true; };
        }
        library = photos::PhotoLibrary::open(options);
        ASSERT_TRUE(library);
        if (GetParam().libraryCannotWrite) {
            std::filesystem::remove_all(folder.path() / "staging");
            std::ofstream(folder.path() / "staging") << "not a folder";
        }
        photos::PhotoLibrary::setShared(library);
    }
    void TearDown() override {
        CameraScreenTest::TearDown();
        photos::PhotoLibrary::setShared(nullptr);
    }

    std::string expectedMessage() const {
        std::string text = foundation::localized(GetParam().messageKey);
        if (const auto at = text.find("%@"); at != std::string::npos)
            text.replace(at, 2,
                         photos::PhotoLibrary::sharedOpenFailure().value_or(photos::PhotosError{}).message);
        return text;
    }

    /// Runs the queues until the capture of the press is released.
    void runUntilTheCaptureIsReleased() {
        for (int i = 0; i < 200 && (i < 2 || camera().captureDelegateCount() > 0); ++i)
            advance(0.05);
        ASSERT_EQ(camera().captureDelegateCount(), 0u);
    }
    std::string message() const {
        MessageBox& box = *ui().exposureModeBox;
        return box.isHidden() ? std::string() : box.label()->text().toStdString();
    }

    testfolders::ScopedFolder folder{"vantorelle-not-saved"};
    std::optional<testenv::ScopedEnvironment> place;
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt =
        std::make_shared<photos::SettablePhotoLibraryPrompt>(GetParam().answer);
    std::shared_ptr<photos::PhotoLibrary> library;
};

TEST_P(PhotoNotSaved, EveryLostPhotoIsSaidInTheMessageBox) {
    launchOn("three-lens-phone", kPhotoReduction);
    ASSERT_NE(foundation::localized(GetParam().messageKey), GetParam().messageKey)
        << "the string table has the message";
    std::string expected;
    for (int press = 0; press < GetParam().presses; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        ui().exposureModeBox->setHidden(true);
        // Known at the press: said even when the photo never reaches the
        // save (where only "Photo not saved." would be known).
        if (GetParam().saidAtThePress && press == 1)
            camera().photoOutput()->injectErrorForNextCapture(
                {capture::ErrorCode::unknown, "the sensor failed"});
        uitest::tapCentre(ui().bottomToolbar->captureControlsToolbar()->captureButton());
        runUntilTheCaptureIsReleased();
        expected = expectedMessage();
        EXPECT_EQ(message(), expected);
        const QRectF text = ui().exposureModeBox->label()->frame();
        EXPECT_TRUE(ui().exposureModeBox->label()->showsWholeText()) << "the whole text is on screen";
        EXPECT_LE(ui().exposureModeBox->label()->sizeThatFits(QSizeF(text.width(), 0)).height(),
                  text.height() + 1e-9)
            << "the whole text is on screen";
    }
    if (!GetParam().readOnlyDisk && !GetParam().refusedLibrary) {
        EXPECT_EQ(prompt->authorizationQuestions(), 1) << "asked at the first press only";
    }
    EXPECT_EQ(prompt->authorizationQuestions() > 0, !GetParam().readOnlyDisk && !GetParam().refusedLibrary);
    saveScreen(std::string("photo-not-saved-") + GetParam().name);
    // Up as long as it takes to read, past the status texts' 2 s when long.
    const double readingTime = MessageBox::readingTime(QString::fromStdString(expected));
    advance(2.5);
    EXPECT_EQ(message().empty(), readingTime < 2.5) << readingTime;
    advance(readingTime);
    EXPECT_EQ(message(), "");
    if (GetParam().refusedLibrary) {
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "resources")) << "nothing made in the folder";
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, PhotoNotSaved,
                         ::testing::Values(LossCase{"DontAllow", photos::AuthorizationStatus::denied, false,
                                                    "PhotoNotSavedNoAccess_STR", 2},
                                           LossCase{"LibraryCannotWrite",
                                                    photos::AuthorizationStatus::authorized, true,
                                                    "PhotoNotSaved_STR", 1},
                                           LossCase{"ReadOnlyDisk", photos::AuthorizationStatus::authorized,
                                                    false, "PhotoNotSavedReadOnly_STR", 2, true, false, true},
                                           LossCase{"RefusedLibrary", photos::AuthorizationStatus::authorized,
                                                    false, "PhotoNotSavedRefused_STR", 2, false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
