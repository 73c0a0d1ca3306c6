#pragma once
// Real touches on the manual clock for the toolbar tests, a recording owner
// and pictures in the artefact folder.

#include "tests/controls/RecordingDelegates.h"
#include "tests/platform/ui/UiTestSupport.h"

#include "platform/ui/GestureRecognizer.h"

#include <QImage>

#include <memory>
#include <set>
#include <string>

namespace toolbartest {

/// Which of the recognisers recognise (or begin) from now on: a gesture
/// whose report is dropped must still have been recognised.
class RecognitionWatch {
public:
    explicit RecognitionWatch(std::initializer_list<ui::GestureRecognizer*> recognizers) {
        for (ui::GestureRecognizer* r : recognizers)
            r->addTarget([seen = seen_, r](ui::GestureRecognizer& g) {
                using State = ui::GestureRecognizer::State;
                if (g.state() == State::ended || g.state() == State::began) seen->insert(r);
            });
    }
    std::size_t count() const { return seen_->size(); }

private:
    std::shared_ptr<std::set<ui::GestureRecognizer*>> seen_ =
        std::make_shared<std::set<ui::GestureRecognizer*>>();
};

class ToolbarTest : public uitest::WidgetTest {
protected:
    /// A tap, then long enough for a double-tap window to pass.
    void tapAndWait(QWidget* w) {
        uitest::tapCentre(w);
        advance(0.5);
    }
    void doubleTap(QWidget* w) {
        uitest::tapCentre(w);
        advance(0.1);
        uitest::tapCentre(w);
        advance(0.5);
    }
    void longPress(QWidget* w) {
        const QPointF c = QRectF(w->rect()).center();
        uitest::press(w, c);
        advance(0.7);
        uitest::release(w, c);
        advance(0.5);
    }

    /// Saves the view's picture at `scale` and checks it is not blank.
    void savePicture(ui::View* view, const std::string& name, double scale = 2) {
        const QImage image = view->renderImage(scale);
        const auto path = uitest::artifactDirectory() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        int light = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                light += qGray(image.pixel(x, y)) > 140 && qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(light, 20) << name;
    }

    std::shared_ptr<fakes::RecordingDelegate> owner = std::make_shared<fakes::RecordingDelegate>();
};

} // namespace toolbartest
