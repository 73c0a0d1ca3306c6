// Repaint of the capture button in its countdown look (ring, white disc, red
// stop square), 117 by 81 points at scale 3, beside an empty view of the same
// size painted the same way in the same run. Prints both medians in µs and
// their ratio (goal: at most 15), and for reference the ring alone stroked
// straight onto the image and drawn from the border cache.

#include "bench/Timing.h"
#include "controls/CaptureButton.h"
#include "platform/ui/BorderCache.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr double scale = 3;
constexpr int rounds = 2000;

double medianMicroseconds(const std::function<void()>& paint) {
    for (int i = 0; i < 50; ++i)
        paint();
    return benchtiming::medianMicroseconds(rounds, [&](int) { paint(); });
}

QImage canvas(const QSizeF& points) {
    QImage image(QSize(static_cast<int>(points.width() * scale), static_cast<int>(points.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QRectF frame(0, 0, 117, 81);

    auto* button = ui::make<CaptureButton>();
    button->setFrame(frame);
    button->imageView()->setImage(ui::Image::systemNamed("square.fill"));
    button->layoutIfNeeded();
    auto* empty = ui::make<ui::View>();
    empty->setFrame(frame);

    QImage image = canvas(frame.size());
    auto repaint = [&image](ui::View* view) {
        return [&image, view] {
            image.fill(Qt::transparent);
            view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        };
    };
    const double emptyUs = medianMicroseconds(repaint(empty));
    const double buttonUs = medianMicroseconds(repaint(button));

    const QSizeF ring(81, 81);
    const QColor ringColor = QColor::fromRgbF(1, 1, 1, 0.5f);
    auto ringPaint = [&](bool cached) {
        return [&, cached] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            if (cached)
                ui::BorderCache::shared().draw(p, ring, 40.5, 4, ringColor);
            else
                ui::BorderCache::paint(p, ring, 40.5, 4, ringColor);
        };
    };
    const double strokedUs = medianMicroseconds(ringPaint(false));
    const double cachedUs = medianMicroseconds(ringPaint(true));

    std::printf("empty view repaint:            %8.2f us\n", emptyUs);
    std::printf("capture button (countdown):    %8.2f us  = %.1fx the empty view (goal <= 15x)\n", buttonUs,
                buttonUs / emptyUs);
    std::printf("ring stroked directly:         %8.2f us  = %.1fx\n", strokedUs, strokedUs / emptyUs);
    std::printf("ring from the border cache:    %8.2f us  = %.1fx\n", cachedUs, cachedUs / emptyUs);
    delete button;
    delete empty;
    return buttonUs / emptyUs <= 15 ? 0 : 1;
}
