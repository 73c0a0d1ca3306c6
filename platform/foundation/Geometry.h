#pragma once
// Plain points, sizes and rectangles shared by the platform layers. The values
// carry no coordinate space of their own; each layer that uses them says which
// space its values are in (normalised device coordinates, layer points, image
// space, ...).

#include <algorithm>
#include <cmath>

namespace foundation {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point center() const { return {midX(), midY()}; }
    Point origin() const { return {x, y}; }
    Size size() const { return {width, height}; }
    /// True for a zero, negative or NaN width or height.
    bool isEmpty() const { return !(width > 0) || !(height > 0); }

    /// The overlap of both rectangles; empty (at the overlap's corner) when
    /// they do not meet.
    Rect intersection(const Rect& o) const {
        const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    /// The smallest rectangle with whole-number edges that holds this one.
    Rect integral() const {
        const double x0 = std::floor(x + 1e-9), y0 = std::floor(y + 1e-9);
        const double x1 = std::ceil(maxX() - 1e-9), y1 = std::ceil(maxY() - 1e-9);
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool operator==(const Rect&) const = default;
};

} // namespace foundation
