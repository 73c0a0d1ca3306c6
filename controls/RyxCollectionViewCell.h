#pragma once
// One step of the value dial as its strip draws it: a tick image, drawn at
// its own size in the middle of the step and tinted light grey.

#include "platform/ui/Image.h"
#include "platform/ui/SystemColors.h"

#include <QColor>

struct RyxCollectionViewCell {
    ui::Image image;
    QColor tintColor = ui::SystemColors::lightGray();
};
