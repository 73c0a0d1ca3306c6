#pragma once
// The lower row of the flash and white-balance dialogs: a slider between two
// 30-point end icons, 25 points in from the edges and 25 points from the
// slider, with grey tracks and the "torch-thumb" thumb. A drag reports each
// new whole value (truncated toward zero) once; values set from code are
// clamped into the range and reported to nobody. Main thread only.

#include "platform/ui/ImageView.h"
#include "platform/ui/Slider.h"
#include "platform/ui/View.h"

#include <functional>
#include <string>

class SliderPanel : public ui::View {
    Q_OBJECT
public:
    static constexpr double iconSide = 30;
    static constexpr double iconInset = 25;
    static constexpr double sliderGap = 25;
    static constexpr const char* thumbImageName = "torch-thumb";

    SliderPanel(int minimum, int maximum, int current, const std::string& minIconName,
                const std::string& maxIconName, QWidget* parent = nullptr);

    ui::Slider* slider() const { return slider_; }
    ui::ImageView* minIcon() const { return minIcon_; }
    ui::ImageView* maxIcon() const { return maxIcon_; }
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    /// The value last reported or set from code.
    int current() const { return current_; }
    /// Sets the value and the slider silently (clamped into the range).
    void setCurrent(int value);

    /// Called with each new whole value a drag reaches.
    void setOnChange(std::function<void(int)> onChange) { onChange_ = std::move(onChange); }
    /// The slider moved: reports its truncated value if it is new.
    void sliderChanged();

    void layoutSubviews() override;

private:
    int minimum_;
    int maximum_;
    int current_;
    ui::ImageView* minIcon_;
    ui::ImageView* maxIcon_;
    ui::Slider* slider_;
    std::function<void(int)> onChange_;
};
