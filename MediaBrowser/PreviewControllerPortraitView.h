#pragma once
// The depth panel of the photo review: a black strip 80 points high with the
// mask buttons (depth "cube", portrait "person") on the left, the aperture
// dial (f/0.5 ... f/22.0 in steps of 0.1) under its "f / " label in the
// middle, and reset ("xmark") and apply ("checkmark") on the right. It only
// keeps its own state; every choice goes to its delegate. Its tag says
// whether the controller shows it (1) or hides it (2). Main thread only.

#include "MediaBrowser/PortraitPickerView.h"
#include "MediaBrowser/PreviewControllerPortraitViewDelegate.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"

#include <string>

class PreviewControllerPortraitView : public ui::View,
                                      public RyxPickerViewDataSource,
                                      public RyxPickerViewDelegate {
    Q_OBJECT
public:
    static constexpr double height = 80;
    static constexpr double buttonSize = 40;
    static constexpr double buttonCornerRadius = 8;
    static constexpr double stackSpacing = 5;
    static constexpr double edgeInset = 10;
    static constexpr double dialGap = 10;
    static constexpr double centreOffset = 5;
    static constexpr double labelTop = 5;
    static constexpr int shownTag = 1;
    static constexpr int hiddenTag = 2;
    /// Sliding in or out takes this long.
    static constexpr double showDuration = 0.3;

    /// Where the panel stands: its bottom on the tab bar's top when shown,
    /// 80 points lower (behind the tab bar) when hidden; across the safe area.
    static QRectF frameFor(bool shown, double safeAreaLeft, double safeAreaWidth, double tabBarTop) {
        return QRectF(safeAreaLeft, tabBarTop + (shown ? 0 : height) - height, safeAreaWidth, height);
    }
    /// The tab bar's portrait icon while the panel is shown or hidden.
    static const char* portraitIconName(bool shown) { return shown ? "person.fill" : "person"; }

    /// A button of the panel: a template symbol drawn in its tint.
    class Button : public ui::Control {
    public:
        explicit Button(QWidget* parent = nullptr) : ui::Control(parent) {}
        const ui::Image& image() const { return image_; }
        void setImage(ui::Image image);
        QSizeF intrinsicContentSize() const override { return QSizeF(buttonSize, buttonSize); }

    protected:
        void draw(QPainter& painter, const QRectF& bounds) override;
        void tintColorDidChange() override { setNeedsDisplay(); }

    private:
        ui::Image image_;
    };

    explicit PreviewControllerPortraitView(QWidget* parent = nullptr);

    PreviewControllerPortraitViewDelegate* delegate() const { return delegate_; }
    void setDelegate(PreviewControllerPortraitViewDelegate* delegate) { delegate_ = delegate; }

    int valueCount() const { return valueCount_; }
    bool hasDepth() const { return hasDepth_; }
    void setHasDepth(bool value) { hasDepth_ = value; }
    bool hasMatte() const { return hasMatte_; }
    void setHasMatte(bool value) { hasMatte_ = value; }
    double aperture() const { return aperture_; }
    bool useMatte() const { return useMatte_; }
    void setUseMatte(bool value) { useMatte_ = value; }

    ui::StackView* depthButtonsStack() const { return depthButtonsStack_; }
    Button* depthButton() const { return depthButton_; }
    Button* portraitButton() const { return portraitButton_; }
    ui::StackView* applyButtonsStack() const { return applyButtonsStack_; }
    Button* resetButton() const { return resetButton_; }
    Button* applyButton() const { return applyButton_; }
    ui::Label* apertureLabel() const { return apertureLabel_; }
    PortraitPickerView* slider() const { return slider_; }

    /// The dial's step for an aperture (× 10 rounded, halves away from zero,
    /// minus 5), kept on the dial; nothing for an aperture that is not finite.
    static std::optional<int> position(double aperture);
    static double apertureAt(int position) { return 0.5 + 0.1 * position; }
    /// "f / " and the aperture with one decimal.
    static std::string apertureText(double aperture);

    /// Shows the aperture on the label and the dial without telling the
    /// delegate. One outside 0.5 ... 22 is clamped; one not finite is ignored.
    virtual void setAperture(double aperture);
    virtual void setupViews();
    virtual void setupDepthButtons();
    virtual void setupSlider();
    virtual void setupApplyButtons();
    virtual void setupLabel();
    virtual void configureButton(Button* button, const std::string& symbol,
                                 void (PreviewControllerPortraitView::*action)());
    /// The chosen mask's button red, the other light grey.
    virtual void updateTints();
    virtual void onDepthButton();
    virtual void onMatteButton();
    virtual void onRemoveButton();
    virtual void onApplyButton();

    // The dial's data source and delegate.
    int numberOfItemsInPickerView(RyxPickerView& picker) override { return valueCount_; }
    std::optional<std::string> pickerViewTitleForItem(RyxPickerView& picker, int item) override {
        return "| ";
    }
    void pickerViewDidSelectItem(RyxPickerView& picker, int item) override;
    void pickerViewDidChangeTouchState(RyxPickerView&, TouchStateType) override {}

    void layoutSubviews() override;
    QSizeF intrinsicContentSize() const override { return QSizeF(noIntrinsicMetric, height); }

protected:
    /// Set up after construction, so that overrides of the set-up steps run.
    void didConstruct() override;

private:
    ui::StackView* depthButtonsStack_;
    Button* depthButton_;
    Button* portraitButton_;
    ui::StackView* applyButtonsStack_;
    Button* resetButton_;
    Button* applyButton_;
    ui::Label* apertureLabel_;
    PortraitPickerView* slider_;
    PreviewControllerPortraitViewDelegate* delegate_ = nullptr;
    int valueCount_ = 216;
    bool hasDepth_ = false;
    bool hasMatte_ = false;
    double aperture_ = 4.5;
    bool useMatte_ = false;
};
