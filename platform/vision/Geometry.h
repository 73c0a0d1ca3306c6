#pragma once
// Normalised image coordinates of the tracker: 0 to 1 across the image's
// width and height, origin at the bottom left (y grows upwards).

namespace vision {

struct NormalizedRect {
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
    bool operator==(const NormalizedRect&) const = default;
};

} // namespace vision
