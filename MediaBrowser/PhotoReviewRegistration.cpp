/*
 * Removes the stale copies first, then installs a factory; each call of the factory makes a new
 * controller.
 */
#include "MediaBrowser/PhotoReviewRegistration.h"

#include "MediaBrowser/PreviewController.h"
#include "MediaBrowser/ShareManager.h"
#include "screen/ViewController.h"

void registerPhotoReview() {
    ShareManager::removeStaleCopies();
    ViewController::setPhotoReviewFactory([] { return std::make_shared<PreviewController>(); });
}
