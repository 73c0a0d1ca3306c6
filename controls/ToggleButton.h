/*
 * Declares a control that owns the choice between two images and the side its label stands on.
 * Taps and code both switch it through the virtual setOn() and setOff(), so an override of these
 * covers both ways. Changing the margin or the label side asks for a new layout.
 */
#pragma once
// The app's checkbox: a 20-point check image with a one-line label beside
// it. A tap switches it and sends valueChanged; setOn()/setOff() from code
// switch it silently. A disabled toggle does not switch.

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TapGestureRecognizer.h"

class ToggleButton : public ui::Control {
    Q_OBJECT
public:
    // The side of the image on which the label stands; with right, the image sits near the left
    // edge.
    enum class LabelPosition { left, right };

    static constexpr double imageSide = 20;
    static constexpr double stateAnimationDuration = 0.5;

    explicit ToggleButton(QWidget* parent = nullptr);

    ui::ImageView* imageView() const { return imageView_; }
    ui::Label* textLabel() const { return textLabel_; }
    ui::TapGestureRecognizer* singleTapGestureRecognizer() const { return singleTapGestureRecognizer_; }

    double imageMargin() const { return imageMargin_; }
    void setImageMargin(double margin);
    LabelPosition labelPosition() const { return labelPosition_; }
    void setLabelPosition(LabelPosition position);
    const ui::Image& selectedOnImage() const { return selectedOnImage_; }
    const ui::Image& selectedOffImage() const { return selectedOffImage_; }

    virtual void setOn();
    virtual void setOff();

    void onSingleTap(ui::GestureRecognizer& sender);

    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

protected:
    void didConstruct() override;
    virtual void setupViews();

private:
    ui::ImageView* imageView_;
    ui::Label* textLabel_;
    // Used twice in the layout: between the view's edge and the image, and between the image and
    // the label.
    double imageMargin_ = 25;
    // Null until didConstruct() has run.
    ui::TapGestureRecognizer* singleTapGestureRecognizer_ = nullptr;
    LabelPosition labelPosition_ = LabelPosition::right;
    // Both images are loaded in the constructor and swapped on each switch.
    ui::Image selectedOnImage_;
    ui::Image selectedOffImage_;
};
