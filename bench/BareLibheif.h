/*
 * Takes a BGRA picture through one complete libheif encode and hands back the file as bytes in
 * memory. The pixels are repacked as interleaved RGB, coded as HEVC into a fresh context, then
 * written out through a callback that gathers the output in a vector. No state outlives a call.
 */
#pragma once
// The baseline HEIC benchmarks hold the image writer against: libheif alone
// on the same BGRA pixels, RGB in and its own conversion, nothing else.

#include "platform/image/HeicEncoderSettings.h"

#include <libheif/heif.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace benchheif {

// Appends rather than assigns, so output arriving in several pieces ends up whole and in order.
// `user` must be the vector given to heif_context_write.
inline heif_error collect(heif_context*, const void* data, size_t size, void* user) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(user);
    v->insert(v->end(), static_cast<const std::uint8_t*>(data),
              static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
}

/// The file libheif writes of `bgra` at `quality` (0 ... 100), with x265's
/// own settings when `settings` is null.
inline std::vector<std::uint8_t> encode(const cv::Mat& bgra, int quality,
                                        const image::HeicEncoderSettings* settings) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    heif_encoder_set_lossy_quality(enc, quality);
    if (settings) {
        heif_encoder_set_parameter_string(enc, "preset", settings->preset.c_str());
        heif_encoder_set_parameter_string(enc, "tune", settings->tune.c_str());
        // A count of zero or below leaves the pool choice to x265.
        if (settings->threads > 0)
            heif_encoder_set_parameter_string(enc, "x265:pools", std::to_string(settings->threads).c_str());
    }
    heif_image* img = nullptr;
    heif_image_create(bgra.cols, bgra.rows, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
    heif_image_add_plane(img, heif_channel_interleaved, bgra.cols, bgra.rows, 8);
    int stride = 0;
    std::uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    for (int y = 0; y < bgra.rows; ++y) {
        const std::uint8_t* s = bgra.ptr<std::uint8_t>(y);
        // Rows are found by libheif's stride, which may exceed 3 * cols because of padding. Within
        // a row, pixel x = 1 fills d[3], d[4], d[5] from s[6], s[5], s[4]; alpha in s[7] is
        // dropped.
        std::uint8_t* d = p + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < bgra.cols; ++x)
            d[3 * x] = s[4 * x + 2], d[3 * x + 1] = s[4 * x + 1], d[3 * x + 2] = s[4 * x];
    }
    heif_context_encode_image(ctx, img, enc, nullptr, nullptr);
    std::vector<std::uint8_t> out;
    heif_writer w{1, collect};
    heif_context_write(ctx, &w, &out);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

} // namespace benchheif
