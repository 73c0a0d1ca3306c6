#pragma once
// The horizontal tick-mark dial: evenly spaced ticks (a long one every fifth
// step) that the user drags left or right; the step under the fixed centre
// mark is the selected one. A data source gives the number of steps and a
// title per step (the title only sizes the step); a delegate hears the
// selected step, the finger going down and up, and the scroll events.
//
// The strip scrolls with kinetic deceleration and snaps to a step when it
// comes to rest; its timers run on the dispatch main queue. Data source and
// delegate are held as plain pointers that their owner clears.

#include "controls/options/TouchStateType.h"
#include "controls/RyxCollectionViewCell.h"
#include "platform/ui/View.h"

#include <QColor>
#include <QFont>

#include <memory>
#include <optional>
#include <string>

class RyxPickerView;
class RyxPickerCollectionView;
class RyxPickerViewDelegateIntercepter;

class RyxPickerViewDataSource {
public:
    virtual ~RyxPickerViewDataSource() = default;
    virtual int numberOfItemsInPickerView(RyxPickerView& picker) = 0;
    /// The step's title; measured, never shown. Nothing: the data source has
    /// no titles.
    virtual std::optional<std::string> pickerViewTitleForItem(RyxPickerView& picker, int item) {
        return std::nullopt;
    }
};

/// The dial's delegate; it also hears the strip's scroll events it cares for.
class RyxPickerViewDelegate {
public:
    virtual ~RyxPickerViewDelegate() = default;
    /// The selected step changed by scrolling, or by a selection with
    /// notification.
    virtual void pickerViewDidSelectItem(RyxPickerView& picker, int item) = 0;
    /// A finger landed on or left the strip, a drag began or ended, a
    /// deceleration or the scroll after a tapped step ended.
    virtual void pickerViewDidChangeTouchState(RyxPickerView& picker, TouchStateType state) = 0;

    virtual void scrollViewDidScroll(RyxPickerView& picker) {}
    virtual void scrollViewDidEndDragging(RyxPickerView& picker, bool willDecelerate) {}
    virtual void scrollViewWillBeginDecelerating(RyxPickerView& picker) {}
    virtual void scrollViewDidEndDecelerating(RyxPickerView& picker) {}
};

class RyxPickerView : public ui::View {
    Q_OBJECT
public:
    explicit RyxPickerView(QWidget* parent = nullptr);
    ~RyxPickerView() override;

    RyxPickerViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(RyxPickerViewDataSource* dataSource) { dataSource_ = dataSource; }
    RyxPickerViewDelegate* delegate() const { return delegate_; }
    void setDelegate(RyxPickerViewDelegate* delegate);

    const QFont& font() const;
    void setFont(const QFont& font);
    const QFont& highlightedFont() const;
    void setHighlightedFont(const QFont& font);
    QColor textColor() const { return textColor_; }
    void setTextColor(const QColor& color) { textColor_ = color; }
    QColor highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(const QColor& color) { highlightedTextColor_ = color; }
    double interitemSpacing() const { return interitemSpacing_; }
    void setInteritemSpacing(double spacing);

    /// True or unset: the strip fades out towards its ends; false: no fade.
    std::optional<bool> maskDisabled() const { return maskDisabled_; }
    void setMaskDisabled(std::optional<bool> value);

    int selectedItem() const { return selectedItem_; }
    RyxPickerCollectionView* collectionView() const { return collectionView_; }
    RyxPickerViewDelegateIntercepter* intercepter() const { return intercepter_.get(); }

    virtual void initialize();
    virtual QSizeF sizeForString(const std::string& string) const;
    virtual void reloadData();
    /// Scrolls so that the step stands at the centre. A step outside
    /// 0 ... count - 1 does nothing.
    virtual void scrollToItem(int item, bool animated);
    /// Selects the step and scrolls it to the centre; reports it when it is
    /// new and `notifySelection` is set. A step outside 0 ... count - 1 does
    /// nothing.
    virtual void selectItem(int item, bool animated, bool notifySelection);
    /// Selects, animated and reported, the step the strip came to rest on.
    virtual void didEndScrolling();

    // The strip's questions.
    int numberOfSections();
    int numberOfItems();
    QSizeF sizeForItem(int item);
    /// Left and right insets that let the first and the last step reach the
    /// centre.
    std::pair<double, double> sectionInsets();
    /// The cell of a step: the long tick on every fifth step, else the short.
    /// Variants of the dial draw their own.
    virtual RyxCollectionViewCell cellForItem(int item);

    // The strip's events (through the intercepter).
    void scrollViewDidScroll();
    void scrollViewWillBeginDragging();
    void scrollViewDidEndDragging(bool willDecelerate);
    void scrollViewDidEndDecelerating();
    void scrollViewDidEndScrollingAnimation();
    void collectionViewDidSelectItem(int item);

    void layoutSubviews() override;
    QSizeF intrinsicContentSize() const override;

    /// A finger on the strip (its touches), reported to the delegate.
    /// Variants of the dial that report no touches override it.
    virtual void reportTouchState(TouchStateType state);

protected:
    void didConstruct() override { initialize(); }

private:
    RyxPickerViewDataSource* dataSource_ = nullptr;
    RyxPickerViewDelegate* delegate_ = nullptr;
    mutable std::optional<QFont> font_;
    mutable std::optional<QFont> highlightedFont_;
    QColor textColor_{Qt::white};
    QColor highlightedTextColor_{Qt::white};
    double interitemSpacing_ = 0;
    std::optional<bool> maskDisabled_ = true;
    int selectedItem_ = 0;
    RyxPickerCollectionView* collectionView_ = nullptr;
    std::unique_ptr<RyxPickerViewDelegateIntercepter> intercepter_;
    bool upAfterTapScroll_ = false;
};
