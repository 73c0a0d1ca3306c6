// Rendering of image values into matrices of their own pixel type: one pass
// over the stored pixels for any chain of crops, orientations, mirrors and
// translations (exact, by flips and rotations of whole rows), bilinear
// sampling for every other transform.

#include "platform/image/internal/ImageStorage.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace image::internal {

namespace {

bool isUnit(double v) {
    return std::fabs(std::fabs(v) - 1) < 1e-9;
}
bool isZero(double v) {
    return std::fabs(v) < 1e-9;
}
bool isWhole(double v) {
    return std::fabs(v - std::round(v)) < 1e-6;
}

int roundi(double v) {
    return static_cast<int>(std::lround(v));
}

// Output pixel (column, row) to stored pixel coordinates (integers at pixel centres).
AffineTransform outputToStored(const Image& image, const Rect& bounds, bool bottomUp, int storedRows) {
    const AffineTransform toImage = bottomUp
                                        ? AffineTransform{1, 0, 0, 1, bounds.x + 0.5, bounds.y + 0.5}
                                        : AffineTransform{1, 0, 0, -1, bounds.x + 0.5, bounds.maxY() - 0.5};
    const AffineTransform toStoredSpace = image.transform().inverted();
    const AffineTransform toPixels{1, 0, 0, -1, -0.5, storedRows - 0.5};
    return toImage.concatenating(toStoredSpace).concatenating(toPixels);
}

// Copies a stored region into `dst` for the eight exact axis-aligned maps.
void copyExact(const cv::Mat& src, const AffineTransform& m, cv::Mat& dst) {
    if (isZero(m.b) && isZero(m.c)) {
        const bool flipX = m.a < 0, flipY = m.d < 0;
        if (!flipX && !flipY)
            src.copyTo(dst);
        else
            cv::flip(src, dst, flipX && flipY ? -1 : (flipX ? 1 : 0));
        return;
    }
    // Off-diagonal: output column runs along stored rows, output row along stored columns.
    const bool flipCols = m.b < 0, flipRows = m.c < 0;
    if (flipCols && !flipRows)
        cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    else if (!flipCols && flipRows)
        cv::rotate(src, dst, cv::ROTATE_90_COUNTERCLOCKWISE);
    else {
        cv::transpose(src, dst);
        if (flipCols && flipRows) cv::flip(dst, dst, -1);
    }
}

} // namespace

void renderNativeInto(const Image& image, const Rect& bounds, bool bottomUp, cv::Mat& out) {
    out.setTo(cv::Scalar::all(0));
    if (image.isEmpty()) return;
    const cv::Mat& src = image.storage()->pixels;
    const Rect ext = image.extent();
    const int W = out.cols, H = out.rows;

    // The output pixels inside the extent.
    const int c0 = std::max(0, roundi(ext.minX() - bounds.x));
    const int c1 = std::min(W, roundi(ext.maxX() - bounds.x));
    const int r0 = std::max(0, bottomUp ? roundi(ext.minY() - bounds.y) : roundi(bounds.maxY() - ext.maxY()));
    const int r1 = std::min(H, bottomUp ? roundi(ext.maxY() - bounds.y) : roundi(bounds.maxY() - ext.minY()));
    if (c1 <= c0 || r1 <= r0) return;
    cv::Mat region = out(cv::Rect(c0, r0, c1 - c0, r1 - r0));

    AffineTransform m = outputToStored(image, bounds, bottomUp, src.rows);
    // Relative to the region's first pixel.
    m = AffineTransform::translation(c0, r0).concatenating(m);

    const bool diagonal = isZero(m.b) && isZero(m.c) && isUnit(m.a) && isUnit(m.d);
    const bool antiDiagonal = isZero(m.a) && isZero(m.d) && isUnit(m.b) && isUnit(m.c);
    if ((diagonal || antiDiagonal) && isWhole(m.tx) && isWhole(m.ty)) {
        const Point p0 = m.apply(Point{0, 0});
        const Point p1 = m.apply(Point{double(region.cols - 1), double(region.rows - 1)});
        const int x0 = roundi(std::min(p0.x, p1.x)), x1 = roundi(std::max(p0.x, p1.x));
        const int y0 = roundi(std::min(p0.y, p1.y)), y1 = roundi(std::max(p0.y, p1.y));
        if (x0 >= 0 && y0 >= 0 && x1 < src.cols && y1 < src.rows) {
            const cv::Mat roi = src(cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1));
            copyExact(roi, m, region);
            return;
        }
    }
    const cv::Matx23d map(m.a, m.c, m.tx, m.b, m.d, m.ty);
    cv::warpAffine(src, region, map, region.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
}

cv::Mat renderNative(const Image& image, const Rect& bounds, bool bottomUp) {
    const int type = image.storage() ? image.storage()->pixels.type() : CV_8UC4;
    cv::Mat out(std::max(0, roundi(bounds.height)), std::max(0, roundi(bounds.width)), type);
    if (!out.empty()) renderNativeInto(image, bounds, bottomUp, out);
    return out;
}

} // namespace image::internal
