#pragma once
// The store's review request. There is no store on the desktop: requests are
// recorded (for tests and the log) and nothing is shown. Main thread only.

#include <QPointer>
#include <QWidget>

#include <vector>

namespace ui {

class StoreReview {
public:
    virtual ~StoreReview() = default;
    static StoreReview& shared();

    /// Asks for a review in the window (the platform decides whether to show one).
    virtual void requestReview(QWidget* window);
    int requestCount() const { return static_cast<int>(requests_.size()); }
    const std::vector<QPointer<QWidget>>& requests() const { return requests_; }

private:
    std::vector<QPointer<QWidget>> requests_;
};

} // namespace ui
