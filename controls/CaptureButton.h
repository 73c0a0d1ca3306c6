#pragma once
// The shutter: a white disc inside a translucent white ring, with a small
// image in the middle (a stop square during a self-timer countdown). The disc
// turns red the moment a finger lands and fades back to white in 0.5 s when
// it lifts; a tap runs the single-tap action, if one is set. Main thread
// only.
//
// Create it with ui::make<CaptureButton>().

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <functional>

class CaptureButton : public ui::Control {
    Q_OBJECT
public:
    using Action = std::function<void(CaptureButton&)>;

    static constexpr double ringBorderWidth = 4;
    static constexpr double discScale = 0.88;
    static constexpr double imageScale = 0.4;
    static constexpr double fadeDuration = 0.5;
    static QColor pressedColor();
    static QColor normalColor();
    static QColor imageTint();

    explicit CaptureButton(QWidget* parent = nullptr);

    ui::ImageView* imageView() const { return imageView_; }
    ui::View* outerButtonView() const { return outerButtonView_; }
    ui::View* insideButtonView() const { return insideButtonView_; }
    ui::TapGestureRecognizer* singleTapGestureRecognizer() const { return singleTapGestureRecognizer_; }

    const Action& singleTapAction() const { return singleTapAction_; }
    /// Setting an action enables the tap recogniser; clearing it disables it.
    void setSingleTapAction(Action action);

    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesMoved(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

protected:
    void didConstruct() override;
    virtual void setupViews();
    virtual void setupGestures();

private:
    void onSingleTap();

    ui::ImageView* imageView_;
    ui::View* outerButtonView_;
    ui::View* insideButtonView_;
    ui::TapGestureRecognizer* singleTapGestureRecognizer_ = nullptr;
    Action singleTapAction_;
};
