#pragma once
// Owners of the libheif objects the HEIC reader and writer hold, each
// released once when it goes out of scope.

#include <libheif/heif.h>

namespace image::internal {

template <typename T, auto release> struct LibheifPtr {
    T* p = nullptr;
    LibheifPtr() = default;
    LibheifPtr(const LibheifPtr&) = delete;
    LibheifPtr& operator=(const LibheifPtr&) = delete;
    ~LibheifPtr() {
        if (p) release(p);
    }
};

using ImagePtr = LibheifPtr<heif_image, heif_image_release>;
using HandlePtr = LibheifPtr<heif_image_handle, heif_image_handle_release>;
using EncoderPtr = LibheifPtr<heif_encoder, heif_encoder_release>;

} // namespace image::internal
