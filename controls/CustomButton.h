#pragma once
// The app's standard control: a square, rounded content area with an icon
// and an optional one- or two-line label above or below it, and single-tap,
// double-tap and long-press actions held as closures. A finger down tints
// the background; a double tap or the start of a long press flashes it with
// a short spring. It sends no control events: owners act only through the
// three closures. A disabled button shows its disabled look (which its owner
// sets) and runs none of its actions, unless its owner lets it act while
// disabled (the owner then decides what each gesture does).
//
// Create it with ui::make<CustomButton>() so that a subclass's set-up runs.

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/LongPressGestureRecognizer.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <functional>
#include <limits>

class CustomButton : public ui::Control {
    Q_OBJECT
public:
    enum class LabelPosition { top, bottom };
    using Action = std::function<void(CustomButton&)>;

    /// 2^63 points: no limit.
    static constexpr double unlimitedContentSize = 9223372036854775808.0;

    explicit CustomButton(QWidget* parent = nullptr);

    ui::StackView* stackView() const { return stackView_; }
    ui::View* contentView() const { return contentView_; }
    ui::ImageView* imageView() const { return imageView_; }
    ui::Label* textLabel() const { return textLabel_; }
    ui::LongPressGestureRecognizer* longPressRecognizer() const { return longPressRecognizer_; }
    ui::TapGestureRecognizer* singleTapGestureRecognizer() const { return singleTapGestureRecognizer_; }
    ui::TapGestureRecognizer* doubleTapGestureRecognizer() const { return doubleTapGestureRecognizer_; }

    LabelPosition labelPosition() const { return labelPosition_; }
    virtual void setLabelPosition(LabelPosition position);

    /// Setting an action enables its recogniser; clearing it disables it.
    const Action& longPressAction() const { return longPressAction_; }
    void setLongPressAction(Action action);
    const Action& doubleTapAction() const { return doubleTapAction_; }
    void setDoubleTapAction(Action action);
    const Action& singleTapAction() const { return singleTapAction_; }
    void setSingleTapAction(Action action);

    QSizeF maxContentViewSize() const { return maxContentViewSize_; }
    void setMaxContentViewSize(QSizeF size);
    /// True: touch highlights colour the content square; false: the button.
    bool highlightContentView() const { return highlightContentView_; }
    void setHighlightContentView(bool highlight) { highlightContentView_ = highlight; }
    /// True: the gesture handlers below run the actions while the button is
    /// disabled too. A disabled widget's own recognisers take no part, so an
    /// owner that sets this carries the gestures to the handlers itself.
    bool actsWhenDisabled() const { return actsWhenDisabled_; }
    void setActsWhenDisabled(bool acts) { actsWhenDisabled_ = acts; }

    void onSingleTap(ui::GestureRecognizer& sender);
    void onDoubleTap(ui::GestureRecognizer& sender);
    virtual void onLongPress(ui::GestureRecognizer& sender);

    /// The icon tint of a selected or an unselected option.
    void setSelectedTint();
    void setNormalTint();

    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

    // Shared colours.
    static QColor selectedTintColor();
    static QColor normalTintColor();
    static QColor touchHighlightColor();
    static QColor restingBackgroundColor();
    static QColor doubleTapFlashColor();
    static QColor longPressFlashColor();

    static constexpr double touchFadeDuration = 0.5;
    static constexpr double flashDuration = 0.5;
    static constexpr double flashDamping = 0.6;

protected:
    void didConstruct() override;
    virtual void setupViews();
    virtual void setupGestures();

    /// Where touch highlights and flashes are drawn.
    ui::View* highlightTarget();

private:
    bool acts() const;
    void flash(const QColor& color);

    ui::StackView* stackView_;
    ui::View* contentView_;
    ui::ImageView* imageView_;
    ui::Label* textLabel_;
    ui::LongPressGestureRecognizer* longPressRecognizer_ = nullptr;
    ui::TapGestureRecognizer* singleTapGestureRecognizer_ = nullptr;
    ui::TapGestureRecognizer* doubleTapGestureRecognizer_ = nullptr;
    LabelPosition labelPosition_ = LabelPosition::top;
    Action longPressAction_;
    Action doubleTapAction_;
    Action singleTapAction_;
    QSizeF maxContentViewSize_{unlimitedContentSize, unlimitedContentSize};
    bool highlightContentView_ = false;
    bool actsWhenDisabled_ = false;
};
