/*
 * Copies a crop of 32-bit pixels into an upright, optionally mirrored output. mappingFor folds
 * orientation, mirror and crop offset into one linear mapping from output to source pixels;
 * renderPhotoTransform checks the transform and then walks that mapping over the requested rows in
 * parallel. Each band writes only its own output rows and just reads the source, so the bands
 * share nothing they change.
 */
#include "imaging/PhotoRender.h"

#include "platform/gpu/Parallel.h"

#include <algorithm>
#include <cstring>

namespace {

// Source pixel of output (u, v): (x0 + ux·u + vx·v, y0 + uy·u + vy·v).
struct Mapping {
    // (x0, y0) is the source pixel of the output's top-left corner; the u pair is the step for one
    // output column, the v pair for one row.
    long x0, y0;
    long ux, uy;
    long vx, vy;
};

// The orientation must already be checked as 1 to 8. For a 4 x 3 crop, orientation 6 starts at
// crop pixel (0, 2) and steps up one source row per output column, reading (0, 2), (0, 1), (0, 0)
// across an output 3 wide.
Mapping mappingFor(const PhotoTransform& t) {
    const long cw = t.cropWidth, ch = t.cropHeight;
    // Upright (u0, v) to crop pixels, by orientation.
    Mapping m{};
    switch (t.orientation) {
    case 1:
        m = {0, 0, 1, 0, 0, 1};
        break;
    case 2:
        m = {cw - 1, 0, -1, 0, 0, 1};
        break;
    case 3:
        m = {cw - 1, ch - 1, -1, 0, 0, -1};
        break;
    case 4:
        m = {0, ch - 1, 1, 0, 0, -1};
        break;
    case 5:
        m = {0, 0, 0, 1, 1, 0};
        break;
    case 6:
        m = {0, ch - 1, 0, -1, 1, 0};
        break;
    case 7:
        m = {cw - 1, ch - 1, 0, -1, -1, 0};
        break;
    case 8:
        m = {cw - 1, 0, 0, 1, -1, 0};
        break;
    }
    if (t.mirrored) {
        // u0 = w' - 1 - u.
        const long last = t.outputWidth() - 1;
        // Starts at the row's other end and reverses the step. In the 4 x 3 example last is 2, so
        // y0 goes from 2 to 0 and uy from -1 to 1.
        m.x0 += m.ux * last;
        m.y0 += m.uy * last;
        m.ux = -m.ux;
        m.uy = -m.uy;
    }
    // Added last, because everything above counts from the crop's own corner.
    m.x0 += t.cropX;
    m.y0 += t.cropY;
    return m;
}

} // namespace

bool renderPhotoTransform(const std::uint8_t* source, std::size_t sourceBytesPerRow, int sourceWidth,
                          int sourceHeight, const PhotoTransform& t, std::uint8_t* destination,
                          std::size_t destinationBytesPerRow, int firstRow, int endRow) {
    if (!source || !destination || t.orientation < 1 || t.orientation > 8) return false;
    if (t.cropWidth <= 0 || t.cropHeight <= 0 || t.cropX < 0 || t.cropY < 0 ||
        t.cropX + t.cropWidth > sourceWidth || t.cropY + t.cropHeight > sourceHeight)
        return false;
    const Mapping m = mappingFor(t);
    const int width = t.outputWidth(), height = t.outputHeight();
    if (endRow < 0 || endRow > height) endRow = height;
    firstRow = std::max(0, firstRow);
    // An empty range of rows is a success with nothing written.
    if (firstRow >= endRow) return true;
    const long stride = static_cast<long>(sourceBytesPerRow);
    // Signed, because flipped or turned photos step backwards through the source, by -4 or by
    // minus one stride.
    const long du = m.ux * 4 + m.uy * stride; // bytes per output column

    gpu::parallelRows(
        endRow - firstRow,
        [&](int b0, int b1) {
            const int v0 = firstRow + b0, v1 = firstRow + b1;
            // Tiles keep the reads of a turned photo (down source columns) in cache.
            constexpr int kTile = 64;
            for (int vt = v0; vt < v1; vt += kTile) {
                const int vEnd = std::min(v1, vt + kTile);
                for (int ut = 0; ut < width; ut += kTile) {
                    const int uEnd = std::min(width, ut + kTile);
                    for (int v = vt; v < vEnd; ++v) {
                        const std::uint8_t* s = source + (m.x0 + m.ux * ut + m.vx * v) * 4 +
                                                (m.y0 + m.uy * ut + m.vy * v) * stride;
                        std::uint8_t* d =
                            destination + static_cast<std::size_t>(v) * destinationBytesPerRow + ut * 4;
                        // The source runs forward here, as for orientations 1 and 4 unmirrored or
                        // 2 and 3 mirrored, so the tile's row is contiguous and one copy does it.
                        if (du == 4) {
                            std::memcpy(d, s, static_cast<std::size_t>(uEnd - ut) * 4);
                            continue;
                        }
                        for (int u = ut; u < uEnd; ++u, s += du, d += 4)
                            std::memcpy(d, s, 4);
                    }
                }
            }
        },
        64);
    return true;
}
