/*
 * Turns a finished photo into file bytes. Each public call settles the metadata first, the
 * customizer's replacement or the photo's own, then RAW photos go to the DNG encoder and processed
 * ones to JPEG or HEIC.
 */
#include "platform/capture/CapturePhoto.h"

#include "platform/capture/PhotoMetadata.h"

namespace capture {

std::optional<foundation::Data> CapturePhoto::makeFileData(const foundation::Dictionary& metadata,
                                                           media::PixelBufferPtr processed) const {
    if (c_.isRawPhoto) return encodeDNG(c_, metadata);
    // No codec means an uncompressed photo; no pixels means a failed one or one whose source was
    // already taken.
    if (!c_.codec || !processed) return std::nullopt;
    float quality = c_.codecQuality.value_or(0.9f);
    if (*c_.codec == CodecType::jpeg)
        return encodeJPEG(std::move(processed), quality, metadata, c_.colorSpace);
    return encodeHEIC(std::move(processed), quality, metadata, c_.colorSpace);
}

std::optional<foundation::Data> CapturePhoto::fileDataRepresentation() const {
    return makeFileData(c_.metadata, c_.encodedSource);
}

std::optional<foundation::Data>
CapturePhoto::fileDataRepresentation(FileDataRepresentationCustomizer& customizer) const {
    auto replacement = customizer.replacementMetadata(*this);
    return makeFileData(replacement ? *replacement : c_.metadata, c_.encodedSource);
}

std::optional<foundation::Data>
CapturePhoto::takeFileDataRepresentation(FileDataRepresentationCustomizer& customizer) const {
    auto replacement = customizer.replacementMetadata(*this);
    // The move empties encodedSource even in a const method, because the field is mutable. The
    // customizer has run by then, so it still saw the pixels.
    return makeFileData(replacement ? *replacement : c_.metadata, std::move(c_.encodedSource));
}

bool CapturePhoto::writeFileDataRepresentation(int descriptor,
                                               FileDataRepresentationCustomizer& customizer) const {
    if (!c_.isRawPhoto) return false;
    auto replacement = customizer.replacementMetadata(*this);
    return writeDNG(c_, replacement ? *replacement : c_.metadata, descriptor);
}

} // namespace capture
