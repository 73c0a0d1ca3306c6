#pragma once
// A page of the photo pager: one zoomable photo filling the page. Remembers
// which photo it shows, so a late decode for a photo it no longer shows is
// dropped. Main thread only.

#include "MediaBrowser/PreviewControllerImageView.h"
#include "platform/ui/CollectionView.h"

#include <string>

class PreviewControllerCell : public ui::CollectionViewCell {
    Q_OBJECT
public:
    explicit PreviewControllerCell(QWidget* parent = nullptr);

    PreviewControllerImageView* imageView() const { return imageView_; }
    /// The local identifier of the photo on the page; empty for none.
    std::string assetIdentifier;
    /// A portrait preview is on the page: decodes of the photo's file (late
    /// ones, sharper ones for a zoom) leave it there until the page reloads.
    bool showsPortraitPreview = false;

    virtual void setupViews();
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    PreviewControllerImageView* imageView_;
};
