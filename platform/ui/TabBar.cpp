/*
 * Shows one button per item and turns a tap into a selection. setItems rebuilds both lists
 * together, so an index means the same in items_ and buttons_. A tap runs select, which stores the
 * item's tag and tells the delegate.
 */
#include "platform/ui/TabBar.h"

#include <algorithm>

namespace ui {

TabBarButton::TabBarButton(QWidget* parent) : Control(parent), icon_(make<ImageView>()) {
    icon_->setContentMode(ContentMode::scaleAspectFit);
    addSubview(icon_);
}

void TabBarButton::layoutSubviews() {
    // The icon is a centred square that shrinks when the button is smaller than iconSize.
    const double side = std::min({TabBar::iconSize, bounds().width(), bounds().height()});
    icon_->setFrame(QRectF(0, 0, side, side));
    icon_->setCenter(bounds().center());
}

TabBar::TabBar(QWidget* parent) : View(parent) {
    setBackgroundColor(QColor(22, 22, 22));
}

void TabBar::setItems(std::vector<TabBarItem> items) {
    // Deletion is deferred because this can run from a button's own tap, through the delegate.
    for (auto* button : buttons_)
        button->deleteLater();
    buttons_.clear();
    items_ = std::move(items);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto* button = make<TabBarButton>();
        button->setIcon(items_[i].image);
        button->setTintColor(unselectedTint_);
        button->addAction(ControlEvent::touchUpInside, [this, i](Control&) { select(static_cast<int>(i)); });
        addSubview(button);
        buttons_.push_back(button);
    }
    setNeedsLayout();
}

TabBarButton* TabBar::buttonAt(int index) const {
    if (index < 0 || index >= static_cast<int>(buttons_.size())) return nullptr;
    return buttons_[static_cast<std::size_t>(index)];
}

// If items share a tag, the first one's button is returned.
TabBarButton* TabBar::buttonWithTag(int tag) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].tag == tag) return buttons_[i];
    return nullptr;
}

void TabBar::setUnselectedItemTintColor(const QColor& color) {
    unselectedTint_ = color;
    for (auto* button : buttons_)
        button->setTintColor(color);
}

void TabBar::select(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    // A copy, since the delegate may call setItems and replace the list during the call.
    const TabBarItem item = items_[static_cast<std::size_t>(index)];
    selected_ = item.tag;
    if (delegate_) delegate_->didSelectItem(*this, item);
}

void TabBar::layoutSubviews() {
    if (buttons_.empty()) return;
    // Four items in a width of 400 get 100 each.
    const double width = bounds().width() / static_cast<double>(buttons_.size());
    const double height = std::min(itemHeight, bounds().height());
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setFrame(QRectF(width * static_cast<double>(i), 0, width, height));
}

} // namespace ui
