/*
 * Records what the toolbars, the zoom slider and the gesture view ask of their owner as one
 * ordered list of texts, and offers in-memory replacements for the photo review presenter and the
 * settings. Numbers and points are first rounded to a tenth, so that expected texts stay short and
 * small floating-point differences do not matter. The recorder owns its presenter and hands it out
 * as a plain pointer, while the settings stand alone.
 */
#pragma once
// Fakes for the toolbars' owners: every call is written into one log as
// "name" or "name(arguments)", and a settings store that keeps its
// dictionary in memory and counts its saves.

#include "controls/BottomToolbarDelegate.h"
#include "controls/GestureRecognizerViewDelegate.h"
#include "controls/PhotoReviewPresenter.h"
#include "controls/TopToolbarDelegate.h"
#include "controls/ZoomSliderViewDelegate.h"
#include "core/Settings.h"

#include <QPointF>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fakes {

/// To a tenth, without trailing zeros: "12.5", "3".
inline std::string number(double v) {
    // Rounds to one decimal place: 12.46 becomes 124.6, then 125, then 12.5.
    const double r = std::round(v * 10) / 10;
    // A small negative such as -0.04 rounds to minus zero, which would print with a sign. The
    // comparison treats both zeros as equal and puts a plain 0.0 in its place.
    std::string s = std::to_string(r == 0 ? 0.0 : r);
    // std::to_string writes six decimals, so "12.500000" is cut to "12.5". For 10 the cut stops at
    // the point and leaves "10.", which keeps the zero before it; the next line then drops the
    // point.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
}

inline std::string point(QPointF p) {
    return number(p.x()) + "," + number(p.y());
}

// Answers from a plain flag and counts the requests. A test sets onTop to play the case where
// another screen covers the camera.
class RecordingPresenter : public PhotoReviewPresenter {
public:
    bool isCameraScreenOnTop() const override { return onTop; }
    void showPhotoReview() override { ++pushes; }
    bool onTop = true;
    int pushes = 0;
};

// Entries from all four interfaces go into the same log, so the order between, say, a touch and a
// selected value can be checked as well.
class RecordingDelegate : public BottomToolbarDelegate,
                          public TopToolbarDelegate,
                          public ZoomSliderViewDelegate,
                          public GestureRecognizerViewDelegate {
public:
    std::vector<std::string> log;
    // Shared, so that a test can keep hold of the presenter independently of the delegate.
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();

    // The pointer stays owned by the delegate; callers must not delete it.
    PhotoReviewPresenter* photoReviewPresenter() override { return presenter.get(); }

    void whiteBalanceButtonTapped() override { log.push_back("whiteBalanceButtonTapped"); }
    void whiteBalanceButtonDoubleTapped() override { log.push_back("whiteBalanceButtonDoubleTapped"); }
    void whiteBalanceButtonLongPressed() override { log.push_back("whiteBalanceButtonLongPressed"); }
    void isoButtonTapped() override { log.push_back("isoButtonTapped"); }
    void isoButtonDoubleTapped() override { log.push_back("isoButtonDoubleTapped"); }
    void isoButtonLongPressed() override { log.push_back("isoButtonLongPressed"); }
    void evButtonTapped() override { log.push_back("evButtonTapped"); }
    void evButtonDoubleTapped() override { log.push_back("evButtonDoubleTapped"); }
    void evButtonLongPressed() override { log.push_back("evButtonLongPressed"); }
    void shutterButtonTapped() override { log.push_back("shutterButtonTapped"); }
    void shutterButtonDoubleTapped() override { log.push_back("shutterButtonDoubleTapped"); }
    void shutterButtonLongPressed() override { log.push_back("shutterButtonLongPressed"); }
    void focusButtonTapped() override { log.push_back("focusButtonTapped"); }
    void focusButtonDoubleTapped() override { log.push_back("focusButtonDoubleTapped"); }
    void focusButtonLongPressed() override { log.push_back("focusButtonLongPressed"); }

    // Index first, then the raw value of the setting, separated by a comma without a space.
    void selectorValueSelected(int index, ManualSettingType type) override {
        log.push_back("selectorValueSelected(" + std::to_string(index) + "," +
                      std::to_string(rawValue(type)) + ")");
    }
    void selectorTouchStateChanged(TouchStateType state) override {
        // Any state other than down is written as "touch(up)".
        log.push_back(state == TouchStateType::down ? "touch(down)" : "touch(up)");
    }

    void previewButtonTapped() override { log.push_back("previewButtonTapped"); }
    void timerButtonTapped() override { log.push_back("timerButtonTapped"); }
    void captureButtonTapped() override { log.push_back("captureButtonTapped"); }
    void flashButtonTapped() override { log.push_back("flashButtonTapped"); }
    void switchCameraButtonTapped() override { log.push_back("switchCameraButtonTapped"); }

    void showCropDialog() override { log.push_back("showCropDialog"); }
    void showPhotoFormatsDialog() override { log.push_back("showPhotoFormatsDialog"); }
    void showGridDialog() override { log.push_back("showGridDialog"); }
    void showSettings() override { log.push_back("showSettings"); }

    // Rounding applies here too: 1.04 is logged as "zoom(1)", so steps smaller than a tenth may
    // give equal entries.
    void zoomValueChanged(float value) override { log.push_back("zoom(" + number(value) + ")"); }

    void handleSingleTap(QPointF p) override { log.push_back("tap(" + point(p) + ")"); }
    void handleTwoPointTap(QPointF a, QPointF b) override {
        // A semicolon separates the points because a comma already separates x from y:
        // "twoPoint(10,20;30,40)".
        log.push_back("twoPoint(" + point(a) + ";" + point(b) + ")");
    }
    void handlePinch(QPointF a, QPointF b) override {
        log.push_back("pinch(" + point(a) + ";" + point(b) + ")");
    }
    void panBegan(QPointF p) override { log.push_back("panBegan(" + point(p) + ")"); }
    void panChanged(QPointF p) override { log.push_back("panChanged(" + point(p) + ")"); }
    void panEnded(QPointF p) override { log.push_back("panEnded(" + point(p) + ")"); }
    void handleLongPress(QPointF p) override { log.push_back("longPress(" + point(p) + ")"); }
    void handleDoubleTap() override { log.push_back("doubleTap"); }

    /// The entries that start with `prefix`.
    std::vector<std::string> only(const std::string& prefix) const {
        // The entries keep their order. The prefix is matched at the start only, so "pan" gathers
        // the began, changed and ended entries, and an empty prefix returns the whole log.
        std::vector<std::string> out;
        for (const auto& entry : log)
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        return out;
    }
};

// Keeps values only as long as the object lives. Each set() goes through save(), so the counter
// shows how often the code under test would have written to storage.
class MemorySettings : public Settings {
public:
    // Returns a copy, so changing the result does not alter the stored values.
    foundation::Dictionary data() const override { return data_; }
    std::optional<foundation::Value> object(const std::string& key) const override {
        auto it = data_.find(key);
        // A missing key gives no value at all, which callers can tell apart from a stored value
        // that happens to be zero or empty.
        if (it == data_.end()) return std::nullopt;
        return it->second;
    }
    bool set(const std::string& key, foundation::Value value) override {
        data_[key] = std::move(value);
        // Three calls to set() therefore add three to the counter, even when the value is
        // unchanged.
        return save();
    }
    bool save() override {
        ++saves;
        return true;
    }
    // Erases without saving, so a test can prepare a missing key and leave the counter as it was.
    // An unknown key is ignored.
    void remove(const std::string& key) { data_.erase(key); }

    int saves = 0;

private:
    foundation::Dictionary data_;
};

} // namespace fakes
