#pragma once
// The platform's named colours that the screens use.

#include <QColor>

namespace ui::SystemColors {

inline QColor red() {
    return QColor(255, 59, 48);
}
inline QColor yellow() {
    return QColor(255, 204, 0);
}
inline QColor blue() {
    return QColor(0, 122, 255);
}
/// The platform's light grey (white 2/3).
inline QColor lightGray() {
    return QColor(170, 170, 170);
}
/// The platform's dark grey (white 1/3).
inline QColor darkGray() {
    return QColor(85, 85, 85);
}
inline QColor white() {
    return QColor(255, 255, 255);
}
inline QColor black() {
    return QColor(0, 0, 0);
}
inline QColor clear() {
    return QColor(0, 0, 0, 0);
}

} // namespace ui::SystemColors
