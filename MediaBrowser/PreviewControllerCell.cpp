/*
 * Builds the page's image view, stretches it over the content view at each layout, and on reuse
 * clears the image, identifier and portrait flag of the previous photo.
 */
#include "MediaBrowser/PreviewControllerCell.h"

PreviewControllerCell::PreviewControllerCell(QWidget* parent)
    : ui::CollectionViewCell(parent), imageView_(ui::make<PreviewControllerImageView>()) {
    setupViews();
}

void PreviewControllerCell::setupViews() {
    contentView()->addSubview(imageView_);
}

void PreviewControllerCell::prepareForReuse() {
    assetIdentifier.clear();
    showsPortraitPreview = false;
    imageView_->display(ui::Image());
}

void PreviewControllerCell::layoutSubviews() {
    ui::CollectionViewCell::layoutSubviews();
    imageView_->setFrame(contentView()->bounds());
}
