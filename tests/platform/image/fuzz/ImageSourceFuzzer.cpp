// libFuzzer target: any bytes through every reader (JPEG segments, MPF, EXIF,
// XMP, ICC, HEIF boxes). Built only with clang: -DVANTORELLE_IMAGE_FUZZER=ON.

#include "platform/image/ImageSource.h"
#include "platform/image/internal/HeifContainer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace image;
    if (auto c = internal::parseHeif(data, size, nullptr)) internal::writeHeif(*c, nullptr);
    SourceOptions options;
    options.maxPixelCount = 4'000'000; // keep each run quick
    auto src = ImageSource::createWithData(foundation::Data(data, data + size), options);
    if (!src) return 0;
    for (std::size_t i = 0; i < src->count() && i < 2; ++i) {
        src->propertiesAtIndex(i);
        src->metadataAtIndex(i);
        for (auto t : {AuxiliaryDataType::disparity, AuxiliaryDataType::depth,
                       AuxiliaryDataType::portraitEffectsMatte})
            src->auxiliaryImageAtIndex(i, t, {true});
        src->createThumbnailAtIndex(i, {64, true});
    }
    return 0;
}
