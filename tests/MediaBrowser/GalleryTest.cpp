// The camera screen's gallery button opens the review (registered at
// start-up) only while the camera screen is on top.

#include "tests/MediaBrowser/ReviewTestSupport.h"

#include "controls/BottomToolbar.h"
#include "MediaBrowser/PhotoReviewRegistration.h"
#include "screen/ViewController.h"
#include "tests/controls/RecordingDelegates.h"

using namespace review::test;

namespace {

/// The camera screen as the gallery button's presenter.
class CameraPresenter : public PhotoReviewPresenter {
public:
    // Both references are borrowed: the camera screen and the navigation controller must outlive
    // the presenter.
    CameraPresenter(ViewController& camera, ui::NavigationController& navigation)
        : camera_(camera), navigation_(navigation) {}
    // Compares identity, not type, so a second camera screen on top would not count.
    bool isCameraScreenOnTop() const override { return navigation_.topViewController().get() == &camera_; }
    void showPhotoReview() override { camera_.showPhotoReview(); }

private:
    ViewController& camera_;
    ui::NavigationController& navigation_;
};

// Owns the presenter and hands out a bare pointer to it, which is null until the test fills in the
// camera member.
class GalleryDelegate : public fakes::RecordingDelegate {
public:
    std::unique_ptr<CameraPresenter> camera;
    PhotoReviewPresenter* photoReviewPresenter() override { return camera.get(); }
};

class Gallery : public ReviewTest {
protected:
    // The factory and the shared library are set through static calls and outlast a test, so both
    // are cleared here. The opening check of the test below relies on no factory being registered.
    void TearDown() override {
        ViewController::setPhotoReviewFactory({});
        photos::PhotoLibrary::setShared(nullptr);
        camera.reset();
        ReviewTest::TearDown();
    }
    std::shared_ptr<ViewController> camera;
};

TEST_F(Gallery, TheGalleryOpensTheReviewOnlyOverTheCameraScreen) {
    grant();
    addPhoto(shadedJpeg(100), 1);
    photos::PhotoLibrary::setShared(library);
    camera = std::make_shared<ViewController>();
    navigation = std::make_shared<ui::NavigationController>(camera);
    window = std::make_unique<ui::Window>();
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    settle();

    auto delegate = std::make_shared<GalleryDelegate>();
    delegate->camera = std::make_unique<CameraPresenter>(*camera, *navigation);
    auto* toolbar = ui::make<BottomToolbar>();
    toolbar->setDelegate(delegate);
    toolbar->previewButtonTapped();
    settle();
    // The camera screen is on top here, so the missing factory alone keeps the review from
    // opening.
    EXPECT_EQ(navigation->viewControllers().size(), 1u) << "nothing registered, nothing opens";

    registerPhotoReview();
    toolbar->previewButtonTapped();
    advance(1);
    ASSERT_EQ(navigation->viewControllers().size(), 2u);
    auto review = std::dynamic_pointer_cast<PreviewController>(navigation->topViewController());
    ASSERT_TRUE(review);
    EXPECT_EQ(review->title(), "1 of 1");

    // Tries both routes, through the toolbar's delegate and straight on the camera screen; neither
    // may push a second review.
    toolbar->previewButtonTapped();
    camera->showPhotoReview();
    advance(1);
    EXPECT_EQ(navigation->viewControllers().size(), 2u) << "the review is on top: the gallery does nothing";

    navigation->popViewController(false);
    // A plain screen now covers the camera, with no review open. This separates the rule that the
    // camera must be on top from a mere check for a review that is already showing.
    navigation->pushViewController(std::make_shared<ui::ViewController>(), false);
    toolbar->previewButtonTapped();
    camera->showPhotoReview();
    advance(1);
    EXPECT_FALSE(std::dynamic_pointer_cast<PreviewController>(navigation->topViewController()));
    // The toolbar was never put into a view, so the test deletes it itself.
    delete toolbar;
}

} // namespace
