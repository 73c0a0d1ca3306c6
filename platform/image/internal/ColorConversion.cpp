/*
 * Recolours 8-bit BGRA pixels in place by running a Little CMS transform over their rows.
 * convertBGRA first asks needsConversion, then takes the transform for the pair of profiles from
 * one process-wide cache and shares it between the workers of a parallel loop. Cached transforms
 * live until the cache is destroyed at program exit.
 */
#include "platform/image/internal/ColorConversion.h"

#include <lcms2.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace image::internal {

namespace {

struct TransformCache {
    std::mutex mutex;
    std::map<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>, cmsHTRANSFORM> transforms;
    ~TransformCache() {
        for (auto& [key, t] : transforms)
            if (t) cmsDeleteTransform(t);
    }
};

TransformCache& cache() {
    static TransformCache c;
    return c;
}

// The profile bytes themselves are the key. A pair that cannot be opened or combined is stored as
// null, so later calls fail at once instead of trying again. The lock is held while a transform is
// made, so two threads do not build the same one.
cmsHTRANSFORM transformFor(const ColorSpace& from, const ColorSpace& to) {
    TransformCache& c = cache();
    std::lock_guard lock(c.mutex);
    auto key = std::make_pair(from.iccProfile(), to.iccProfile());
    auto it = c.transforms.find(key);
    if (it != c.transforms.end()) return it->second;
    cmsHTRANSFORM t = nullptr;
    cmsHPROFILE src = cmsOpenProfileFromMem(key.first.data(), static_cast<cmsUInt32Number>(key.first.size()));
    cmsHPROFILE dst =
        cmsOpenProfileFromMem(key.second.data(), static_cast<cmsUInt32Number>(key.second.size()));
    if (src && dst) {
        // No one-pixel cache: the transform is then safe to run on several threads at once.
        t = cmsCreateTransform(src, TYPE_BGRA_8, dst, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                               cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
    }
    if (src) cmsCloseProfile(src);
    if (dst) cmsCloseProfile(dst);
    c.transforms.emplace(std::move(key), t);
    return t;
}

} // namespace

bool needsConversion(const ColorSpace& from, const ColorSpace& to) {
    if (from.kind() == ColorSpace::Kind::deviceRGB || to.kind() == ColorSpace::Kind::deviceRGB) return false;
    // Spaces that compare unequal may still carry identical profile bytes, and then there is
    // nothing to convert.
    return !(from == to) && from.iccProfile() != to.iccProfile();
}

bool convertBGRA(cv::Mat& pixels, const ColorSpace& from, const ColorSpace& to) {
    if (!needsConversion(from, to)) return true;
    CV_Assert(pixels.type() == CV_8UC4);
    cmsHTRANSFORM t = transformFor(from, to);
    if (!t) return false;
    cv::parallel_for_(cv::Range(0, pixels.rows), [&](const cv::Range& rows) {
        for (int r = rows.start; r < rows.end; ++r) {
            std::uint8_t* row = pixels.ptr<std::uint8_t>(r);
            cmsDoTransform(t, row, row, static_cast<cmsUInt32Number>(pixels.cols));
        }
    });
    return true;
}

} // namespace image::internal
