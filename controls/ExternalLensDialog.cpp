/*
 * Shows one maker's lenses at a time and lets the user switch maker or pick a lens. setUpDialog()
 * builds the views and makes the dialog the lens row's data source and delegate, so the row asks
 * back here for its count, cells and sizes. Count and cells are worked out from externalLensBrand_
 * and currentLens_ at each request, so a change to either shows only once the row reloads.
 */
#include "controls/ExternalLensDialog.h"

#include "controls/DialogButtons.h"
#include "controls/LayoutFunctions.h"
#include "platform/ui/DeviceEnvironment.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/SystemColors.h"

namespace {

// A maker's text button: white, red while selected; it acts on touch-up
// inside.
class BrandButton : public ui::Control {
public:
    explicit BrandButton(const QString& title) : label_(ui::make<ui::Label>()) {
        label_->setText(title);
        label_->setFont(ui::font("AvenirNext-Regular", 10));
        label_->setTextAlignment(Qt::AlignCenter);
        label_->setTextColor(Qt::white);
        // The label fills the whole control, so it must let touches through to the button, or
        // touchUpInside would not reach it.
        label_->setUserInteractionEnabled(false);
        addSubview(label_);
    }
    void setSelected(bool selected) override {
        // The base call keeps isSelected() current, which brandButtonPressed() reads to ignore a
        // repeated tap.
        ui::Control::setSelected(selected);
        label_->setTextColor(selected ? ui::SystemColors::red() : ui::SystemColors::white());
    }
    void layoutSubviews() override { label_->setFrame(bounds()); }

private:
    ui::Label* label_;
};

} // namespace

ExternalLensDialog::ExternalLensDialog(QWidget* parent) : BottomToolbarDialog(parent) {}

std::vector<ExternalLensType> ExternalLensDialog::lenses() const {
    switch (externalLensBrand_) {
    case ExternalLensBrand::loupeSystem:
        return {loupeSystemLenses.begin(), loupeSystemLenses.end()};
    case ExternalLensBrand::moment:
        return {momentLenses.begin(), momentLenses.end()};
    case ExternalLensBrand::olloclip:
        break;
    }
    // Olloclip leaves the switch to end here, so a value outside the enum would get the same list.
    return {olloclipLenses.begin(), olloclipLenses.end()};
}

double ExternalLensDialog::brandRowHeight() const {
    // On a phone the row scales with the panel: a bottom area of 200 points gives 0.3 * 200 = 60.
    return ui::DeviceEnvironment::current().isPhone() ? phoneBrandRowFraction * bottomAreaHeight()
                                                      : padBrandRowHeight;
}

// The views exist only from here on, and layoutSubviews(), rotateCells() and brandButtonPressed()
// use them without a null check, so this must run before them.
void ExternalLensDialog::setUpDialog() {
    BottomToolbarDialog::setUpDialog();
    brandRow_ = ui::make<ui::StackView>();
    brandRow_->setDistribution(ui::StackView::Distribution::fillEqually);
    mainContainer()->addSubview(brandRow_);
    const std::pair<const char*, ExternalLensBrand> brands[] = {
        {"OLLOCLIP", ExternalLensBrand::olloclip},
        {"LOUPE SYSTEM", ExternalLensBrand::loupeSystem},
        {"MOMENT", ExternalLensBrand::moment}};
    for (const auto& [name, brand] : brands) {
        auto* button = ui::make<BrandButton>(QString::fromUtf8(name));
        // The tag carries the maker's enum value, 1 to 3; markSelectedBrand() and
        // brandButtonPressed() both compare against it.
        button->setTag(static_cast<int>(brand));
        button->addAction(ui::ControlEvent::touchUpInside, [this](ui::Control& b) { brandButtonPressed(b); });
        brandRow_->addArrangedSubview(button);
        buttons_.push_back(button);
    }
    divider_ = addDivider(*mainContainer());
    lensSelector_ = ui::make<ui::CollectionView>();
    lensSelector_->setBackgroundColor(Qt::transparent);
    lensSelector_->setDataSource(this);
    lensSelector_->setDelegate(this);
    // The cue that a maker's row runs on past the panel's edge.
    lensSelector_->setShowsHorizontalScrollIndicator(true);
    lensSelector_->setShowsVerticalScrollIndicator(false);
    lensSelector_->registerCell(cellID, [] { return ui::make<LensSelectorCell>(); });
    mainContainer()->addSubview(lensSelector_);
    markSelectedBrand();
}

void ExternalLensDialog::layoutSubviews() {
    BottomToolbarDialog::layoutSubviews();
    const QRectF panel = mainContainer()->bounds();
    const double brandRow = brandRowHeight();
    brandRow_->setFrame(QRectF(0, panel.height() - brandRow, panel.width(), brandRow));
    divider_->setFrame(QRectF(0, panel.height() - brandRow - dividerHeight, panel.width(), dividerHeight));
    // With a 200-point panel and a 60-point maker row, the lens row takes 0 to 140. A panel lower
    // than the maker row gives height zero instead of a negative one.
    lensSelector_->setFrame(QRectF(0, 0, panel.width(), std::max(0.0, panel.height() - brandRow)));
}

void ExternalLensDialog::markSelectedBrand() {
    for (ui::Control* button : buttons_)
        button->setSelected(button->tag() == static_cast<int>(externalLensBrand_));
}

void ExternalLensDialog::brandButtonPressed(ui::Control& button) {
    // Tapping the maker already shown must change nothing; going on would clear the mounted lens.
    if (button.isSelected()) return;
    externalLensBrand_ = button.tag() == 3   ? ExternalLensBrand::moment
                         : button.tag() == 2 ? ExternalLensBrand::loupeSystem
                                             : ExternalLensBrand::olloclip;
    // A lens of another maker cannot stay mounted.
    currentLens_ = ExternalLensType::none;
    if (delegate_) delegate_->externalLensSelected(ExternalLensType::none);
    // The reload has to follow the new maker and the cleared lens, since numberOfItems() and
    // cellForItem() read both.
    lensSelector_->reloadData();
    markSelectedBrand();
}

void ExternalLensDialog::rotateCells(double angle) {
    // Kept as well as applied, because cells outside the view are not in visibleCells();
    // willDisplay() gives them this angle when they scroll in.
    cellTransform_ = ui::Transform::makeRotation(angle);
    for (ui::CollectionViewCell* cell : lensSelector_->visibleCells())
        cell->contentView()->setTransform(cellTransform_);
}

int ExternalLensDialog::numberOfItems(ui::CollectionView&) {
    return static_cast<int>(lenses().size());
}

ui::CollectionViewCell* ExternalLensDialog::cellForItem(ui::CollectionView& view, int item) {
    ui::CollectionViewCell* dequeued = view.dequeueReusableCell(cellID);
    auto* cell = dynamic_cast<LensSelectorCell*>(dequeued);
    // The row still gets a cell when the dequeued one is null or of another type, though without
    // icon or title.
    if (!cell) return dequeued ? dequeued : ui::make<ui::CollectionViewCell>();
    const std::vector<ExternalLensType> list = lenses();
    if (item < 0 || item >= static_cast<int>(list.size())) return cell;
    const ExternalLensType lens = list[static_cast<std::size_t>(item)];
    const std::string icon = lensIconName(lens);
    // A lens with no icon name of its own is drawn as the system circle.
    cell->setIcon(icon.empty() ? ui::Image::systemNamed("circle") : ui::Image::named(icon));
    cell->setIconTintColor(lens == currentLens_ ? ui::SystemColors::red() : ui::SystemColors::white());
    cell->setTitle(QString::fromStdString(lensShortName(lens)));
    return cell;
}

QSizeF ExternalLensDialog::sizeForItem(ui::CollectionView& view, int) {
    // Cells are square and follow the row's height: a 140-point row gives sides of 105.
    const double side = cellSideFraction * view.bounds().height();
    return QSizeF(side, side);
}

void ExternalLensDialog::willDisplay(ui::CollectionView&, ui::CollectionViewCell& cell, int) {
    cell.contentView()->setTransform(cellTransform_);
}

// currentLens_ is left alone here: the owner sets it through setCurrentLens() and reloads the row.
// The panel closes even without a delegate.
void ExternalLensDialog::didSelectItem(ui::CollectionView&, int item) {
    const std::vector<ExternalLensType> list = lenses();
    if (item < 0 || item >= static_cast<int>(list.size())) return;
    if (delegate_) delegate_->externalLensSelected(list[static_cast<std::size_t>(item)]);
    hideDialog();
}
