#pragma once
// The photo review on a navigation stack in a phone-sized window, over a
// library in a temporary folder, with the manual scheduler, instant
// animations, recording doubles for the URL opener and the store review,
// and user defaults and XDG folders of the test's own.

#include "MediaBrowser/PreviewController.h"
#include "MediaBrowser/PreviewControllerCell.h"
#include "MediaBrowser/PreviewControllerInfoView.h"
#include "MediaBrowser/ShareManager.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageProperties.h"
#include "platform/image/TypeIdentifiers.h"
#include "platform/photos/AdjustmentData.h"
#include "platform/photos/SettablePhotoLibraryPrompt.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ShareSheet.h"
#include "platform/ui/StoreReview.h"
#include "platform/ui/SystemColors.h"
#include "platform/ui/UrlOpener.h"
#include "platform/ui/Window.h"
#include "tests/platform/image/DngSample.h"
#include "tests/platform/image/ImageTestSupport.h"
#include "tests/platform/image/SampleFiles.h"
#include "tests/TestFolders.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace review::test {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

/// A fresh folder for one test, removed afterwards.
inline fs::path makeTemporaryFolder() {
    return testfolders::makeTemporaryFolder("vantorelle-review");
}

inline fs::path artifactDirectory() {
    return testfolders::artifactRoot();
}

/// The review's controller with its protected steps opened for tests.
class TestPreviewController : public PreviewController {
public:
    using PreviewController::applyChangeDetails;
    using PreviewController::PreviewController;
    using PreviewController::refreshCurrentPage;
    using PreviewController::updateCurrentPage;
};

class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTemporaryFolder();
        ASSERT_FALSE(folder_.empty());
        for (const char* sub :
             {"config", "cache", "runtime", "library", "data", "data-dirs", "xdg-config", "config-dirs"})
            fs::create_directories(folder_ / sub);
        fs::permissions(folder_ / "runtime", fs::perms::owner_all);
        for (const auto& [name, sub] : xdgFolders)
            if (const char* value = std::getenv(name)) processFolders_.emplace_back(name, value);
        for (const auto& [name, sub] : xdgFolders)
            ::setenv(name, (folder_ / sub).c_str(), 1);
        foundation::UserDefaults::setConfigDirectoryForTesting(folder_ / "config");
        ui::DeviceEnvironment& device = ui::DeviceEnvironment::current();
        device.setIdiom(ui::UserInterfaceIdiom::phone);
        device.setScreenSize({390, 844});
        device.setScale(3);
        device.setSafeAreaInsets({47, 0, 34, 0});
        ui::clearAnimationLog();
        prompt = std::make_shared<photos::SettablePhotoLibraryPrompt>(photos::AuthorizationStatus::authorized,
                                                                      true);
        openLibrary();
    }

    void TearDown() override {
        controller.reset();
        window.reset();
        navigation.reset();
        settle();
        library.reset();
        scheduler->runUntilIdle();
        // Defaults are written behind: written now, and later ones go to the
        // process's own folders (main.cpp), so that nothing makes this folder
        // again once it is gone.
        for (const auto& [name, sub] : xdgFolders)
            ::unsetenv(name);
        for (const auto& [name, value] : processFolders_)
            ::setenv(name.c_str(), value.c_str(), 1);
        foundation::UserDefaults::setConfigDirectoryForTesting({});
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    /// `readOnlyDisk`: the library's disk answers that it is read-only.
    void openLibrary(bool readOnlyDisk = false) {
        photos::PhotoLibrary::Options options;
        options.rootPath = folder_ / "library";
        options.prompt = prompt;
        if (readOnlyDisk) options.isReadOnlyDisk = [](const fs::path&) { return true; };
        library = photos::PhotoLibrary::open(options);
        ASSERT_TRUE(library);
    }

    /// The library opened again with the status the user gave last.
    void openLibraryWithStatus(photos::AuthorizationStatus status) {
        library.reset();
        scheduler->runUntilIdle();
        prompt->setAuthorizationAnswer(status);
        ::unlink((folder_ / "library" / "authorization.plist").c_str());
        openLibrary();
        library->requestAuthorization([](photos::AuthorizationStatus) {});
        settle();
    }

    void grant() {
        library->requestAuthorization([](photos::AuthorizationStatus) {});
        settle();
    }

    /// One photo created at `seconds` after a fixed point; its identifier.
    std::string addPhoto(Bytes bytes, double seconds, Bytes rendering = {}, bool video = false) {
        std::string identifier;
        library->performChanges([&](photos::ChangeRequests& requests) {
            auto& request = requests.creationRequestForAsset();
            request.addResource(video ? photos::AssetResourceType::video : photos::AssetResourceType::photo,
                                std::move(bytes));
            if (!rendering.empty()) {
                request.addResource(photos::AssetResourceType::fullSizePhoto, std::move(rendering));
                photos::AdjustmentData adjustment;
                adjustment.formatIdentifier = "tests";
                adjustment.formatVersion = "1";
                request.addResource(photos::AssetResourceType::adjustmentData, adjustment.encoded());
            }
            request.setCreationDate(photos::Date{} + std::chrono::seconds(1'700'000'000) +
                                    std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
            identifier = request.localIdentifier();
        });
        settle();
        return identifier;
    }

    /// A JPEG with every capture-data entry the panel shows, and optionally
    /// a disparity map and a matte.
    static Bytes taggedPhoto(bool depth = false, bool matte = false, const char* type = image::kUTTypeJPEG,
                             int width = 320, int height = 240) {
        using foundation::Array;
        using foundation::Dictionary;
        using foundation::Value;
        Dictionary exif{{image::kCGImagePropertyExifExposureTime, 0.008},
                        {image::kCGImagePropertyExifFNumber, 1.8},
                        {image::kCGImagePropertyExifISOSpeedRatings, Array{Value(100)}},
                        {image::kCGImagePropertyExifLensModel, "back camera 6.86mm f/1.78"},
                        {image::kCGImagePropertyExifWhiteBalance, 1},
                        {image::kCGImagePropertyExifFlash, 25}};
        Dictionary tiff{{image::kCGImagePropertyTIFFModel, "Vantorelle One"}};
        auto destination = image::ImageDestination::createWithData(type, 1);
        destination->addImage(
            image::test::quadrantBitmap(width, height, image::ColorSpace::displayP3()),
            {{image::kCGImagePropertyExifDictionary, exif}, {image::kCGImagePropertyTIFFDictionary, tiff}});
        if (depth)
            destination->addAuxiliaryDataInfo(image::AuxiliaryDataType::disparity,
                                              image::test::disparityInfo(80, 60));
        if (matte)
            destination->addAuxiliaryDataInfo(image::AuxiliaryDataType::portraitEffectsMatte,
                                              image::test::matteInfo(80, 60));
        EXPECT_TRUE(destination->finalize());
        return destination->takeData();
    }

    /// A JPEG of one grey shade, so a page tells which photo it shows.
    static Bytes shadedJpeg(int shade, int width = 64, int height = 48) {
        return image::test::makeJpeg(width, height, std::nullopt, static_cast<std::uint8_t>(shade));
    }

    PreviewController::Environment environment() {
        PreviewController::Environment env;
        env.library = library;
        env.urlOpener = &opener;
        env.storeReview = &storeReview;
        env.hasActiveWindow = [this] { return activeWindow; };
        env.companionPage = [this] { return companionPage; };
        return env;
    }

    /// The review (`made`, else a plain one) pushed over a plain root screen.
    void show(std::shared_ptr<TestPreviewController> made = nullptr) {
        controller = made ? std::move(made) : std::make_shared<TestPreviewController>(environment());
        root = std::make_shared<ui::ViewController>();
        navigation = std::make_shared<ui::NavigationController>(root);
        window = std::make_unique<ui::Window>();
        window->setRootViewController(navigation);
        window->makeKeyAndVisible();
        window->finishAppearance();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        navigation->pushViewController(controller, false);
        settle();
    }

    /// Posted events, queues and layout until nothing is left.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::processEvents();
            if (window) window->rootViewController()->view()->layoutIfNeeded();
            scheduler->runUntilIdle();
        }
    }

    void advance(double seconds) {
        scheduler->advance(dispatch::seconds(seconds));
        settle();
    }

    std::string title() const { return controller->title(); }

    PreviewControllerCell* cellAt(int item) const {
        return dynamic_cast<PreviewControllerCell*>(controller->collectionView()->cellForItem(item));
    }

    /// The blue level (the shade) in the middle of the page's image (-1: no image).
    int shadeOfItem(int item) const {
        PreviewControllerCell* cell = cellAt(item);
        if (!cell) return -1;
        const ui::Image& image = cell->imageView()->zoomView()->image();
        if (image.isNull()) return -1;
        const QImage pixels = image.render();
        return qBlue(pixels.pixel(pixels.width() / 2, pixels.height() / 2));
    }

    /// Turns a page the way the arrow keys do.
    void pageRight() {
        QTest::keyClick(controller->collectionView(), Qt::Key_Right);
        advance(0.5);
    }

    void tapTab(int tag) {
        ui::TabBarButton* button = controller->tabBar()->buttonWithTag(tag);
        ASSERT_TRUE(button);
        const QPoint centre = button->mapTo(window.get(), button->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, centre);
        settle();
    }

    /// The XDG folders a test has of its own: runtime and cache (shared
    /// copies), data and config (the MIME database the hand-off asks).
    static constexpr std::pair<const char*, const char*> xdgFolders[] = {
        {"XDG_RUNTIME_DIR", "runtime"},    {"XDG_CACHE_HOME", "cache"},
        {"XDG_DATA_HOME", "data"},         {"XDG_DATA_DIRS", "data-dirs"},
        {"XDG_CONFIG_HOME", "xdg-config"}, {"XDG_CONFIG_DIRS", "config-dirs"}};

    /// A desktop entry in the test's data folder handling `mimeType`.
    void addDesktopEntry(const std::string& name, const std::string& mimeType) {
        fs::create_directories(folder_ / "data" / "applications");
        std::ofstream(folder_ / "data" / "applications" / name)
            << "[Desktop Entry]\nType=Application\nName=" << name
            << "\nExec=/bin/true %u\nMimeType=" << mimeType << ";\n";
    }

    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedInstantAnimations instant;
    ui::ScopedDeviceEnvironment deviceScope;
    fs::path folder_;
    std::vector<std::pair<std::string, std::string>> processFolders_;
    std::shared_ptr<photos::SettablePhotoLibraryPrompt> prompt;
    std::shared_ptr<photos::PhotoLibrary> library;
    ui::RecordingUrlOpener opener;
    ui::StoreReview storeReview;
    bool activeWindow = true;
    std::string companionPage;
    std::shared_ptr<TestPreviewController> controller;
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<ui::NavigationController> navigation;
    std::unique_ptr<ui::Window> window;
};

} // namespace review::test
