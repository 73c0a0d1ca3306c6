#pragma once
// A bar of item buttons along the bottom of a screen (our tab bar):
// each item has an image, a tag and an optional title; the buttons share the
// width equally and sit in the bar's top 49 points (the rest covers the safe
// area). A tap selects the item and tells the delegate; the bar never keeps a
// selection of its own beyond what the owner sets. Each item's button is
// reachable for its icon, tint, alpha and enabled state. Main thread only.

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"

#include <optional>
#include <string>
#include <vector>

namespace ui {

struct TabBarItem {
    std::string title;
    Image image;
    int tag = 0;
};

/// One item's button: the icon is its first subview.
class TabBarButton : public Control {
    Q_OBJECT
public:
    explicit TabBarButton(QWidget* parent = nullptr);
    ImageView* iconView() const { return icon_; }
    void setIcon(const Image& image) { icon_->setImage(image); }
    void layoutSubviews() override;

private:
    ImageView* icon_;
};

class TabBar;

class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    virtual void didSelectItem(TabBar& bar, const TabBarItem& item) = 0;
};

class TabBar : public View {
    Q_OBJECT
public:
    static constexpr double itemHeight = 49;
    static constexpr double iconSize = 25;

    explicit TabBar(QWidget* parent = nullptr);

    /// Not owned.
    void setDelegate(TabBarDelegate* delegate) { delegate_ = delegate; }

    const std::vector<TabBarItem>& items() const { return items_; }
    void setItems(std::vector<TabBarItem> items);
    /// The button of the item at `index` (item order), or null.
    TabBarButton* buttonAt(int index) const;
    /// The button of the item with the tag, or null.
    TabBarButton* buttonWithTag(int tag) const;

    std::optional<int> selectedItemTag() const { return selected_; }
    void setSelectedItemTag(std::optional<int> tag) { selected_ = tag; }

    QColor unselectedItemTintColor() const { return unselectedTint_; }
    void setUnselectedItemTintColor(const QColor& color);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool translucent) { translucent_ = translucent; }

    void layoutSubviews() override;

private:
    void select(int index);

    TabBarDelegate* delegate_ = nullptr;
    std::vector<TabBarItem> items_;
    std::vector<TabBarButton*> buttons_;
    std::optional<int> selected_;
    QColor unselectedTint_{Qt::white};
    bool translucent_ = true;
};

} // namespace ui
