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
#include "tests/TestFolders.h"

#include <filesystem>
#include <fstream>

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
};

class PhotoNotSaved : public CameraScreenTest, public ::testing::WithParamInterface<LossCase> {
protected:
    void SetUp() override {
        CameraScreenTest::SetUp();
        photos::PhotoLibrary::Options options;
        options.rootPath = folder.path();
        options.prompt = prompt;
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

    /// Taps the capture button and runs the queues until the capture is released.
    void pressShutter() {
        uitest::tapCentre(ui().bottomToolbar->captureControlsToolbar()->captureButton());
        for (int i = 0; i < 200 && (i < 2 || camera().captureDelegateCount() > 0); ++i)
            advance(0.05);
        ASSERT_EQ(camera().captureDelegateCount(), 0u);
    }
    std::string message() const {
        MessageBox& box = *ui().exposureModeBox;
        return box.isHidden() ? std::string() : box.label()->text().toStdString();
    }

    testfolders::ScopedFolder folder{"vantorelle-not-saved"};
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt =
        std::make_shared<photos::SettablePhotoLibraryPrompt>(GetParam().answer);
    std::shared_ptr<photos::PhotoLibrary> library;
};

TEST_P(PhotoNotSaved, EveryLostPhotoIsSaidInTheMessageBox) {
    launchOn("three-lens-phone", kPhotoReduction);
    const std::string expected = foundation::localized(GetParam().messageKey);
    ASSERT_NE(expected, GetParam().messageKey) << "the string table has the message";
    for (int press = 0; press < GetParam().presses; ++press) {
        SCOPED_TRACE("press " + std::to_string(press + 1));
        ui().exposureModeBox->setHidden(true);
        pressShutter();
        EXPECT_EQ(message(), expected);
        const QRectF text = ui().exposureModeBox->label()->frame();
        EXPECT_LE(ui().exposureModeBox->label()->sizeThatFits(QSizeF(text.width(), 0)).height(),
                  text.height() + 1e-9)
            << "the whole text is on screen";
    }
    EXPECT_EQ(prompt->authorizationQuestions(), 1) << "asked at the first press only";
    saveScreen(std::string("photo-not-saved-") + GetParam().name);
    // The box goes as any timed message does.
    advance(2.5);
    EXPECT_EQ(message(), "");
}

INSTANTIATE_TEST_SUITE_P(Losses, PhotoNotSaved,
                         ::testing::Values(LossCase{"DontAllow", photos::AuthorizationStatus::denied, false,
                                                    "PhotoNotSavedNoAccess_STR", 2},
                                           LossCase{"LibraryCannotWrite",
                                                    photos::AuthorizationStatus::authorized, true,
                                                    "PhotoNotSaved_STR", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
