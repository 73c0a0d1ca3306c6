#include "imaging/PhotoWriter.h"

#include "platform/image/ImageDestination.h"

#include <cstdio>

std::optional<foundation::Data>
writePhotoFile(const image::Bitmap& bitmap, const foundation::Dictionary& metadata, std::string_view fileType,
               const std::optional<AuxiliaryImage>& depth, const std::optional<AuxiliaryImage>& matte,
               std::string* error) {
    auto destination = image::ImageDestination::createWithData(fileType, 1, error);
    if (!destination) return std::nullopt;
    if (!destination->addImage(bitmap, metadata, nullptr, error)) return std::nullopt;
    for (const auto* auxiliary : {&depth, &matte}) {
        if (!*auxiliary) continue;
        // A map the destination cannot take costs the portrait effect, not the photo.
        std::string reason;
        if (!destination->addAuxiliaryDataInfo((*auxiliary)->type, (*auxiliary)->info, &reason))
            std::fprintf(stderr, "Photo written without its %s: %s\n",
                         std::string(image::auxiliaryDataTypeName((*auxiliary)->type)).c_str(),
                         reason.c_str());
    }
    if (!destination->finalize(error)) return std::nullopt;
    return destination->data();
}
