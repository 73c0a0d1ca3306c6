#pragma once
// One lens of the external-lens row: the lens's icon above its short name in
// a rounded square. A touch lights it at 10 % white; the light fades out over
// 0.5 s after the finger lifts. Main thread only.

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <optional>
#include <QString>

class LensSelectorCell : public ui::CollectionViewCell {
    Q_OBJECT
public:
    static constexpr double contentCornerRadius = 10;
    static constexpr double iconSide = 40;
    static constexpr double stackSpacing = 8;
    static constexpr double fadeDuration = 0.5;
    static QColor touchColor() { return QColor::fromRgbF(1, 1, 1, 0.1f); }

    explicit LensSelectorCell(QWidget* parent = nullptr);

    ui::ImageView* imageView() const { return imageView_; }
    ui::Label* label() const { return label_; }

    void setIcon(const ui::Image& icon) { imageView_->setImage(icon); }
    /// None clears the label.
    void setTitle(const std::optional<QString>& title);
    void setIconTintColor(const QColor& color) { imageView_->setTintColor(color); }

    void prepareForReuse() override;
    void layoutSubviews() override;
    void touchesBegan(const ui::Touches& touches) override;
    void touchesEnded(const ui::Touches& touches) override;
    void touchesCancelled(const ui::Touches& touches) override;

private:
    void fadeOut();

    ui::ImageView* imageView_;
    ui::Label* label_;
};
