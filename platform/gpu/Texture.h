#pragma once
// A 2D texture: texels in memory the CPU kernels read and write. A texture
// either owns its storage or views one plane of a pixel buffer without
// copying (made by the texture cache); a view keeps its buffer alive.
//
// Kernels reach the texels through a Mapping, which locks a viewed buffer
// for as long as it lives, so the buffer's own lock rule holds here too.

#include "platform/gpu/PixelFormat.h"
#include "platform/media/PixelBuffer.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gpu {

/// Usage flags (combine with |).
namespace TextureUsage {
constexpr unsigned unknown = 0;
constexpr unsigned shaderRead = 1;
constexpr unsigned shaderWrite = 2;
constexpr unsigned renderTarget = 4;
} // namespace TextureUsage

enum class TextureType { type2D = 2 };

struct TextureDescriptor {
    TextureType textureType = TextureType::type2D;
    PixelFormat pixelFormat = PixelFormat::bgra8Unorm;
    int width = 1;
    int height = 1;
    unsigned usage = TextureUsage::shaderRead;

    static TextureDescriptor texture2D(PixelFormat format, int width, int height, bool mipmapped = false);
};

class Texture {
public:
    /// Own storage, zeroed. Null for an invalid format or a size that is not
    /// positive or too large.
    static std::shared_ptr<Texture> create(const TextureDescriptor& descriptor);
    /// A view of `width` x `height` texels of plane `plane` of `buffer`, which
    /// the caller has checked; use the texture cache rather than this.
    static std::shared_ptr<Texture> viewing(std::shared_ptr<media::PixelBuffer> buffer, std::size_t plane,
                                            PixelFormat format, int width, int height, unsigned usage);

    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat pixelFormat() const { return format_; }
    unsigned usage() const { return usage_; }
    TextureType textureType() const { return TextureType::type2D; }
    /// The pixel buffer this texture views, or null for own storage.
    const std::shared_ptr<media::PixelBuffer>& pixelBuffer() const { return buffer_; }
    std::size_t planeIndex() const { return plane_; }

    /// The texels as a matrix (no copy) for the mapping's life.
    class Mapping {
    public:
        explicit Mapping(const Texture& texture);
        ~Mapping();
        Mapping(const Mapping&) = delete;
        Mapping& operator=(const Mapping&) = delete;
        const cv::Mat& mat() const { return mat_; }

    private:
        const Texture& texture_;
        cv::Mat mat_;
    };

    /// Copies rows in (`bytesPerRow` apart) or out; for uploads and tests.
    void replaceRegion(const void* bytes, std::size_t bytesPerRow);
    void getBytes(void* bytes, std::size_t bytesPerRow) const;

private:
    struct Made {}; // made only by create and viewing, in one allocation with its count

public:
    explicit Texture(Made) {}
    // Its matrix points into its own memory: a copy would point into this one's.
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

private:
    int width_ = 0;
    int height_ = 0;
    PixelFormat format_ = PixelFormat::invalid;
    unsigned usage_ = TextureUsage::shaderRead;
    // The texels of a texture made on its own, over `memory_`.
    cv::Mat storage_;
    std::vector<std::uint8_t, media::PixelAllocator<std::uint8_t>> memory_;
    std::shared_ptr<media::PixelBuffer> buffer_;
    std::size_t plane_ = 0;
};

using TexturePtr = std::shared_ptr<Texture>;

} // namespace gpu
