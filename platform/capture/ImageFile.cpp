/*
 * Loads pictures into OpenCV matrices, saves matrices as PNG and turns camera pixel buffers into
 * BGR pictures for viewing. Reading checks the file first, then its header properties, and only
 * then decodes, by the 16-bit grey path when the depth calls for it or else by the 8-bit path.
 * Writing goes to a temporary file that replaces the target only once libpng and the final close
 * have succeeded. A failed read gives an empty matrix and a failed write gives false, with the
 * text in `error` when the caller passed one.
 */
#include "platform/capture/ImageFile.h"

#include "platform/image/ImageProperties.h"
#include "platform/image/ImageSource.h"
#include "platform/media/HalfFloat.h"

#include <opencv2/imgproc.hpp>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace capture {

namespace {

struct PngWriteError {};

// libpng requires that its error callback does not return, so this one stores the text in the
// string given to png_create_write_struct and leaves by an exception that writePng catches.
void pngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message;
    throw PngWriteError{};
}
void pngWarning(png_structp, png_const_charp) {}

} // namespace

cv::Mat readImageFile(const std::filesystem::path& file, std::string* error, int maxSide) {
    auto refuse = [&](const std::string& why) {
        if (error) *error = file.string() + ": " + why;
        return cv::Mat();
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return refuse(std::filesystem::exists(file, ec) ? "not a file" : "no such file");
    if (std::filesystem::file_size(file, ec) > image::SourceOptions{}.maxFileSize)
        return refuse("too large a file to be a scene");
    image::SourceOptions limits;
    limits.maxPixelCount = kMaxDecodeBytes / 4;
    std::string reason;
    // A scene named through a link is read where the link leads.
    const std::filesystem::path resolved = std::filesystem::canonical(file, ec);
    auto source = image::ImageSource::createWithFile((ec ? file : resolved).string(), limits, &reason);
    auto properties = source ? source->propertiesAtIndex(0, &reason) : std::nullopt;
    if (!properties) return refuse("not a readable PNG, JPEG, HEIC or DNG image (" + reason + ")");
    auto number = [&](const char* key) {
        auto it = properties->find(key);
        return it == properties->end() ? 0 : it->second.asInteger().value_or(0);
    };
    // The image source refuses by the header's pixel count before decoding
    // anything (a small file can ask for gigabytes), judging the decode it
    // would really do: a large JPEG still comes in at a fraction of its size.
    const auto width = number(image::kCGImagePropertyPixelWidth),
               height = number(image::kCGImagePropertyPixelHeight);
    auto unread = [&] {
        // The size is the reason only when the decoder refused the picture
        // for it ("too large to decode"); a header that claims more than its
        // data holds fails for its data, and says so.
        const bool refusedForSize = reason.empty() || reason.find("too large") != std::string::npos;
        // 12000 x 10000 pixels need 480,000,000 bytes, above the limit of 419,430,400, so the size
        // is named as the reason.
        if (refusedForSize && width > 0 && height > 0 &&
            std::uint64_t(width) * std::uint64_t(height) * 4 > kMaxDecodeBytes)
            return refuse(std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
                          std::to_string(kMaxDecodeBytes / (1024 * 1024)) + " MB to decode");
        return refuse("not a readable PNG, JPEG, HEIC or DNG image (" + reason + ")");
    };
    // When no grey samples come back, control falls through to the 8-bit path below.
    if (number(image::kCGImagePropertyDepth) == 16) {
        // 16-bit grey holds measurements (millimetres): kept at full depth.
        if (auto samples = source->createGraySamplesAtIndex(0, &reason)) {
            // The matrix header only borrows the samples, which go at the end of this block, so
            // the clone gives the result its own memory.
            cv::Mat out = cv::Mat(samples->height, samples->width, CV_16UC1, samples->values.data()).clone();
            const int longer = std::max(out.cols, out.rows);
            if (maxSide > 0 && longer > maxSide) {
                // With maxSide 1000, a 4000 x 3000 picture gets s = 0.25 and becomes 1000 x 750.
                // The lower bound of 1 keeps a very thin picture from losing its short side.
                const double s = double(maxSide) / longer;
                cv::resize(out, out,
                           cv::Size(std::max(1, int(std::lround(out.cols * s))),
                                    std::max(1, int(std::lround(out.rows * s)))),
                           0, 0, cv::INTER_AREA);
            }
            return out;
        }
    }
    image::ThumbnailOptions options;
    options.maxPixelSize = maxSide;
    options.createWithTransform = true;
    auto bitmap = source->createThumbnailAtIndex(0, options, &reason);
    if (!bitmap) return unread();
    const bool gray = bitmap->layout() == image::BitmapLayout::gray8;
    // This view shares the bitmap's memory and row stride and is only read from, despite the
    // const_cast that cv::Mat's constructor needs. Both branches below copy out of it before the
    // bitmap goes.
    const cv::Mat view(bitmap->height(), bitmap->width(), gray ? CV_8UC1 : CV_8UC4,
                       const_cast<std::uint8_t*>(bitmap->data()), bitmap->bytesPerRow());
    cv::Mat out;
    if (gray)
        view.copyTo(out);
    else
        cv::cvtColor(view, out, cv::COLOR_BGRA2BGR); // the fourth byte is no alpha
    return out;
}

bool writePng(const std::filesystem::path& file, const cv::Mat& image, std::string* error) {
    if (image.empty() || (image.depth() != CV_8U && image.depth() != CV_16U) ||
        (image.channels() != 1 && image.channels() != 3 && image.channels() != 4) ||
        (image.depth() == CV_16U && image.channels() != 1)) {
        if (error) *error = file.string() + ": unsupported image for PNG";
        return false;
    }
    auto temp = file;
    temp += ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        if (error) *error = file.string() + ": cannot be created";
        return false;
    }
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = true;
    try {
        if (!png || !info) throw PngWriteError{};
        png_init_io(png, f);
        int type = image.channels() == 1   ? PNG_COLOR_TYPE_GRAY
                   : image.channels() == 3 ? PNG_COLOR_TYPE_RGB
                                           : PNG_COLOR_TYPE_RGB_ALPHA;
        png_set_IHDR(png, info, png_uint_32(image.cols), png_uint_32(image.rows),
                     image.depth() == CV_16U ? 16 : 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 3);
        png_write_info(png, info);
        // OpenCV keeps colour as B, G, R while PNG stores R, G, B. Like the swap below, this is
        // set after png_write_info, so that it applies to the rows that follow.
        if (image.channels() > 1) png_set_bgr(png);
        // PNG stores 16-bit samples high byte first: 0x1234 lies in little-endian memory as 34 12
        // and has to be written as 12 34.
        if (image.depth() == CV_16U) png_set_swap(png);
        for (int y = 0; y < image.rows; ++y)
            png_write_row(png, const_cast<png_bytep>(image.ptr(y)));
        png_write_end(png, info);
    } catch (const PngWriteError&) {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The close comes first in the expression so that it runs even after an error, and buffered
    // data that cannot be flushed counts as a failed write.
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, file, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        if (error)
            *error = file.string() + ": cannot be written" + (message.empty() ? "" : " (" + message + ")");
        return false;
    }
    return true;
}

cv::Mat viewableImage(media::PixelBuffer& buffer) {
    media::PixelBufferLock lock(buffer, media::LockFlags::readOnly);
    cv::Mat out;
    const auto f = buffer.pixelFormat();
    if (media::isBiPlanarYCbCr(f)) {
        cv::Mat y = buffer.planeMat(0), c = buffer.planeMat(1);
        cv::Mat yc = y.clone(), cc = c.clone();
        const bool video = f == media::PixelFormat::yuv420BiPlanarVideoRange;
        out.create(buffer.height(), buffer.width(), CV_8UC3);
        for (int r = 0; r < buffer.height(); ++r)
            for (int x = 0; x < buffer.width(); ++x) {
                float Y = yc.at<std::uint8_t>(r, x);
                // Chroma has half the resolution both ways, so each 2 x 2 block of pixels shares
                // one Cb, Cr pair: pixels (6, 4) and (7, 5) both use (3, 2).
                auto cbcr = cc.at<cv::Vec2b>(r / 2, x / 2);
                float cb = cbcr[0] - 128.0f, cr = cbcr[1] - 128.0f;
                if (video) {
                    // Video range puts black at 16 and white at 235: Y = 235 gives 219 * 255 / 219
                    // = 255. Chroma spans 224 steps around 128.
                    Y = (Y - 16) * 255.0f / 219;
                    cb *= 255.0f / 224;
                    cr *= 255.0f / 224;
                }
                float R = Y + 1.5748f * cr, G = Y - 0.1873f * cb - 0.4681f * cr, B = Y + 1.8556f * cb;
                out.at<cv::Vec3b>(r, x) =
                    cv::Vec3b(cv::saturate_cast<std::uint8_t>(B), cv::saturate_cast<std::uint8_t>(G),
                              cv::saturate_cast<std::uint8_t>(R));
            }
    } else if (f == media::PixelFormat::bgra32) {
        cv::cvtColor(buffer.planeMat(0), out, cv::COLOR_BGRA2BGR);
    } else if (media::isDepthOrDisparity(f)) {
        cv::Mat m = buffer.planeMat(0), fl;
        m.convertTo(fl, CV_32F);
        // Depth is inverted so that it runs the same way as disparity: 0.5 becomes 2 and 4 becomes
        // 0.25.
        if (!media::isDisparity(f)) cv::divide(1.0, fl, fl); // near bright
        cv::patchNaNs(fl, 0);
        double lo, hi;
        cv::minMaxLoc(fl, &lo, &hi);
        cv::Mat g;
        // The range is stretched to 0 to 255: with lo 0.25 and hi 2 the factor is about 145.7 and
        // the shift about -36.4. A flat picture has no range to divide by and is converted
        // unscaled.
        fl.convertTo(g, CV_8U, hi > lo ? 255.0 / (hi - lo) : 1, hi > lo ? -lo * 255.0 / (hi - lo) : 0);
        cv::cvtColor(g, out, cv::COLOR_GRAY2BGR);
    } else if (f == media::PixelFormat::oneComponent8) {
        cv::cvtColor(buffer.planeMat(0), out, cv::COLOR_GRAY2BGR);
    } else if (media::isBayer(f)) {
        cv::Mat m8;
        // A raw value of 4095 becomes 255 and higher ones saturate.
        buffer.planeMat(0).convertTo(m8, CV_8U, 255.0 / 4095.0);
        cv::cvtColor(m8, out, cv::COLOR_BayerBG2BGR); // OpenCV names the pattern from the second row
    } else if (f == media::PixelFormat::linearRGBA16) {
        cv::Mat m8;
        buffer.planeMat(0).convertTo(m8, CV_8U, 255.0 / 65535.0);
        cv::cvtColor(m8, out, cv::COLOR_RGBA2BGR);
    }
    return out;
}

} // namespace capture
