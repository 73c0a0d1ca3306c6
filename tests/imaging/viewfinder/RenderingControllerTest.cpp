#include "ViewfinderTestSupport.h"

#include "imaging/views/RenderingController.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/ui/DeviceEnvironment.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class CropSetting : public Settings {
public:
    foundation::Dictionary data() const override { return data_; }
    std::optional<foundation::Value> object(const std::string& key) const override {
        auto f = data_.find(key);
        return f == data_.end() ? std::nullopt : std::optional<foundation::Value>(f->second);
    }
    bool set(const std::string& key, foundation::Value value) override {
        data_[key] = std::move(value);
        return true;
    }
    bool save() override { return true; }
    foundation::Dictionary data_;
};

struct ViewfinderView : ::testing::Test {
    dispatch::ScopedManualScheduler scheduler;
    ui::ScopedDeviceEnvironment environment;
    std::shared_ptr<CropSetting> settings = std::make_shared<CropSetting>();

    void SetUp() override { environment->setScale(3); }
    void settle() {
        scheduler->runUntilIdle();
        QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(ViewfinderView, LaysOutTheLayerAndTheLoupe) {
    RenderingController view;
    settings->set("crop", std::int64_t(4));
    view.setSettings(settings);
    view.setFrame(QRectF(0, 0, 390, 844));
    view.layoutSubviews();
    ASSERT_TRUE(view.renderer && view.zoomRenderer);
    EXPECT_FALSE(view.renderer->isZoomActive.value());
    EXPECT_TRUE(view.zoomRenderer->isZoomActive.value());
    EXPECT_FALSE(view.iszoomViewContainerVisible.load());
    EXPECT_TRUE(view.zoomViewContainer->isHidden());

    // The main layer is laid out for the renderer's crop (4:3 until a frame says otherwise).
    EXPECT_EQ(view.renderer->metalLayer()->frame(), (gpu::Rect{0, 324, 390, 520}));
    EXPECT_EQ(view.renderer->metalLayer()->drawableSize(), (gpu::Size{1170, 1560}));
    // The loupe follows the stored crop.
    EXPECT_EQ(view.zoomViewContainer->center(), QPointF(195, 422));
    EXPECT_EQ(view.zoomViewContainer->frame().size(), QSizeF(200, 200));
    // Until its first frame the loupe's layer is a 4:3 band of the disc.
    EXPECT_EQ(view.zoomRenderer->metalLayer()->frame(), (gpu::Rect{0, 50, 200, 150}));

    settle();
    view.zoomRenderer->renderFrame(frameData(flatFrame(640, 480), CropType::crop_1x1));
    settle();
    EXPECT_EQ(view.zoomRenderer->metalLayer()->frame(), (gpu::Rect{0, 0, 200, 200}));
    EXPECT_EQ(view.zoomRenderer->metalLayer()->drawableSize(), (gpu::Size{600, 600}));

    settings->set("crop", std::int64_t(1));
    view.layoutSubviews();
    EXPECT_EQ(view.zoomViewContainer->center(), QPointF(195, 584));
}

TEST_F(ViewfinderView, PresentedFramesAreShown) {
    RenderingController view;
    view.setFrame(QRectF(0, 0, 390, 844));
    view.layoutSubviews();
    settle();
    view.renderer->renderFrame(frameData(flatFrame(640, 480, 200)));
    settle();
    ASSERT_EQ(view.renderer->metalLayer()->presentedCount(), 1u);
    const QImage shown = view.renderImage(1);
    EXPECT_EQ(qGray(shown.pixel(195, 600)), 200) << "the picture in the crop area";
    EXPECT_EQ(shown.pixel(195, 100), qRgb(0, 0, 0)) << "black above it";
}

TEST_F(ViewfinderView, RepaintsOfPartShowTheFrameOnShow) {
    RenderingController view;
    view.setFrame(QRectF(0, 0, 390, 844));
    view.layoutSubviews();
    settle();
    const auto stripes = [](int level) {
        return makeFrame(
            640, 480, [level](int x, int y) { return std::uint8_t((x * 7 + y * 3 + level) % 256); }, {},
            level / 100.0);
    };
    const QRegion part = QRegion(40, 400, 90, 90) + QRegion(250, 520, 90, 90);
    const auto render = [&](const QRegion& region) {
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Qt places the region's corner at the offset: keep the view's own places.
        view.render(&image, region.boundingRect().topLeft(), region, QWidget::DrawChildren);
        return image;
    };
    // The largest difference of a channel over the part.
    const auto differenceIn = [&](const QImage& a, const QImage& b) {
        int most = 0;
        for (const QRect& r : part)
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                    most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                     std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                }
        return most;
    };

    view.renderer->renderFrame(frameData(stripes(0)));
    settle();
    const QImage first = render(QRegion());
    view.renderer->frameTimerFired();
    view.renderer->renderFrame(frameData(stripes(100)));
    settle();
    // The frame drawn whole before is no longer on show: the part shows the
    // new one (as Qt scales it through that clip, within a few levels).
    ASSERT_EQ(view.renderer->metalLayer()->presentedCount(), 2u);
    const QImage secondPart = render(part);
    const QImage second = render(QRegion());
    EXPECT_GT(differenceIn(second, first), 10);
    EXPECT_LE(differenceIn(secondPart, second), 3);
    // Once drawn whole, a repaint of part of the view gives the same pixels
    // and leaves the rest alone.
    const QImage again = render(part);
    EXPECT_EQ(differenceIn(again, second), 0);
    EXPECT_EQ(again.pixel(200, 450), 0u);
    EXPECT_EQ(again.pixel(45, 405), second.pixel(45, 405));
}

TEST_F(ViewfinderView, AFrameIsOnShowOnlyOnceDrawnAndNotFadedOut) {
    RenderingController view;
    view.setFrame(QRectF(0, 0, 390, 844));
    view.layoutSubviews();
    settle();
    EXPECT_FALSE(view.showsFrame()) << "no frame yet";
    // The camera screen keeps the viewfinder faded out until the session has
    // run for its show delay; frames drawn meanwhile are not on show.
    view.setAlpha(0);
    view.renderer->renderFrame(frameData(flatFrame(640, 480, 200)));
    settle();
    ASSERT_EQ(view.renderer->metalLayer()->presentedCount(), 1u);
    EXPECT_FALSE(view.showsFrame()) << "drawn, faded out";
    view.setAlpha(1);
    EXPECT_TRUE(view.showsFrame());
}
