#pragma once
// Asked by the platform while it writes a RAW (DNG or ProRAW) file or the
// ProRAW companion's own HEIC or JPEG: the app's rewritten metadata for that
// file. The pixels stay the platform's; at most the orientation entry is
// mirrored. Lives for one file-data call and holds its delegate weakly.

#include "imaging/PhotoMetadata.h"
#include "platform/capture/CapturePhoto.h"

#include <memory>

class PhotoCaptureDelegate;

class Customizer : public capture::FileDataRepresentationCustomizer {
public:
    Customizer() = default;

    std::weak_ptr<const PhotoCaptureDelegate> parent;
    /// Handed to the metadata builder; holds at most the orientation.
    MetadataParameters replaceMetadata;

    /// Nothing once the delegate is gone: the file keeps the platform's metadata.
    std::optional<foundation::Dictionary> replacementMetadata(const capture::CapturePhoto& photo) override;
};
