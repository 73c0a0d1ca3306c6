#pragma once
// The vertical zoom slider over the viewfinder (minimum at the bottom),
// filling the view. Each value the user drags it to goes to the delegate;
// values set from code go nowhere. Main thread only.
//
// Create it with ui::make<ZoomSliderView>().

#include "controls/ZoomSliderViewDelegate.h"
#include "platform/ui/Slider.h"

#include <memory>

class ZoomSliderView : public ui::View {
    Q_OBJECT
public:
    explicit ZoomSliderView(QWidget* parent = nullptr);

    std::weak_ptr<ZoomSliderViewDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ZoomSliderViewDelegate> delegate) { delegate_ = std::move(delegate); }
    ui::Slider* slider() const { return slider_; }

    void layoutSubviews() override;

protected:
    void didConstruct() override { setupViews(); }
    virtual void setupViews();
    virtual void sliderValueChanged(ui::Slider& slider);

private:
    std::weak_ptr<ZoomSliderViewDelegate> delegate_;
    ui::Slider* slider_;
};
