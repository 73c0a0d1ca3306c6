/*
 * Records each request as a weak window pointer, so destroyed windows still count.
 */
#include "platform/ui/StoreReview.h"

namespace ui {

StoreReview& StoreReview::shared() {
    static StoreReview review;
    return review;
}

void StoreReview::requestReview(QWidget* window) {
    requests_.emplace_back(window);
}

} // namespace ui
