#pragma once
// Images of library assets for display: the asset's current version decoded
// at the asked size through the image source's capped thumbnail (never the
// full image), fitted into or filling the target. Videos give no image.

#include "platform/image/Bitmap.h"
#include "platform/photos/Asset.h"

#include <functional>
#include <optional>

namespace photos {

enum class ImageContentMode { aspectFit, aspectFill };

struct ImageRequestOptions {
    enum class DeliveryMode { opportunistic, highQualityFormat, fastFormat };
    enum class ResizeMode { none, fast, exact };
    enum class Version { current, original };
    /// True: the handler runs before requestImage returns, on the caller's
    /// thread. False: on a global queue.
    bool isSynchronous = false;
    DeliveryMode deliveryMode = DeliveryMode::opportunistic;
    ResizeMode resizeMode = ResizeMode::fast;
    Version version = Version::current;
};

class ImageManager {
public:
    using ResultHandler = std::function<void(std::optional<image::Bitmap> image)>;

    static ImageManager& defaultManager();

    /// The asset's image for a target of width × height pixels. With the
    /// exact resize mode the result is the target's size (aspect fill: the
    /// middle of the image, cut to the target's shape); otherwise its shorter
    /// (fill) or longer (fit) side meets the target.
    void requestImage(const Asset& asset, int width, int height, ImageContentMode contentMode,
                      const ImageRequestOptions& options, ResultHandler handler) const;

    /// The same, synchronously, as a value.
    static std::optional<image::Bitmap> image(const Asset& asset, int width, int height,
                                              ImageContentMode contentMode,
                                              const ImageRequestOptions& options);
};

} // namespace photos
