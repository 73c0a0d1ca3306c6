#pragma once
// The option and constant colours (toolkit-free ColorRGBA) as Qt colours.

#include "controls/options/ColorRGBA.h"

#include <QColor>

inline QColor qColor(const ColorRGBA& c) {
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}
