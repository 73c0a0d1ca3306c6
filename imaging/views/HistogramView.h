#pragma once
// The live luma histogram: 64 white lines on a translucent panel, drawn
// into an image 128 points wide that the display stretches over the panel.
// Main queue only.

#include "core/HistogramCalculating.h"
#include "imaging/views/HistogramViewDelegate.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/View.h"

#include <QColor>

class HistogramView : public ui::View {
public:
    /// The panel normally, and while the clipping warnings are on.
    static inline const QColor NonSelectedColor = QColor::fromRgbF(0, 0, 0, 0.25);
    static inline const QColor SelectedColor = QColor::fromRgbF(1, 1, 1, 0.15);

    explicit HistogramView(QWidget* parent = nullptr);

    const Histogram& histogram() const { return histogram_; }
    /// Stores the buckets and redraws at once; an empty histogram (a failed
    /// calculation) leaves the last picture standing.
    void setHistogram(Histogram histogram);
    void redrawHistogram();
    /// The tap recogniser's action: tells the delegate.
    void onTap();

    HistogramViewDelegate* delegate() const { return delegate_; }
    /// Not owned; the owner clears it before it goes.
    void setDelegate(HistogramViewDelegate* delegate) { delegate_ = delegate; }

    void layoutSubviews() override;

    ui::ImageView* display = nullptr;
    /// Installed by the interface controller, with onTap as its action.
    ui::TapGestureRecognizer* singleTapGestureRecognizer = nullptr;

    /// The last drawn picture (for tests and screenshots); null before the first.
    const QImage& histogramImage() const { return image_; }

private:
    void setupView();

    Histogram histogram_;
    HistogramViewDelegate* delegate_ = nullptr;
    QImage image_;
};
