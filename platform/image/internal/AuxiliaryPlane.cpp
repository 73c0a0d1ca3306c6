/*
 * Converts depth, disparity and matte maps between a described sample buffer and an integer image
 * plane with XMP beside it. Encoding checks the description, spreads float samples over the
 * integer range and records type, pixel format, minimum and maximum as tags. Decoding reads those
 * tags, undoes the scaling and removes them, leaving the other metadata. Both directions depend on
 * the same tag names and type texts, so a change to one needs the same change in the other.
 */
#include "platform/image/internal/AuxiliaryPlane.h"

#include "platform/image/internal/ValueAccess.h"
#include "platform/image/PixelFormat.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace image::internal {

namespace {

bool fail(std::string* error, std::string m) {
    if (error) *error = std::move(m);
    return false;
}

std::string path(const char* name) {
    return std::string(kAuxiliaryPrefix) + ":" + name;
}

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale, so the range survives the trip through XMP.
std::string number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<double> parseNumber(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(s->data(), s->data() + s->size(), v);
    // from_chars accepts "inf" and "nan" as numbers, hence the separate test for finite values.
    if (r.ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// These texts are stored in the XMP and matched by auxiliaryTypeFromXMP(); changing one would
// leave planes already written unrecognised.
const char* typeText(AuxiliaryDataType t) {
    switch (t) {
    case AuxiliaryDataType::disparity:
        return "disparity";
    case AuxiliaryDataType::depth:
        return "depth";
    case AuxiliaryDataType::portraitEffectsMatte:
        return "portraitEffectsMatte";
    }
    return "";
}

} // namespace

std::optional<AuxiliaryPlane> encodeAuxiliaryPlane(AuxiliaryDataType type, const AuxiliaryDataInfo& info,
                                                   std::string* error, int floatBitDepth) {
    if (floatBitDepth < 8 || floatBitDepth > 16) {
        fail(error, "auxiliary maps are stored at 8 to 16 bits");
        return std::nullopt;
    }
    const foundation::Dictionary& d = info.dataDescription;
    auto width = integerAt(d, kAuxiliaryDataDescriptionWidth);
    auto height = integerAt(d, kAuxiliaryDataDescriptionHeight);
    auto bytesPerRow = integerAt(d, kAuxiliaryDataDescriptionBytesPerRow);
    auto formatRaw = integerAt(d, kAuxiliaryDataDescriptionPixelFormat);
    if (!width || !height || !bytesPerRow || !formatRaw) {
        fail(error, "auxiliary data description needs Width, Height, BytesPerRow and PixelFormat");
        return std::nullopt;
    }
    // The side limits come first, so a huge side is refused before the two are multiplied.
    if (*width <= 0 || *height <= 0 || *width > kMaxAuxiliarySide || *height > kMaxAuxiliarySide ||
        *width * *height > kMaxAuxiliaryPixels) {
        fail(error, "auxiliary image size out of range");
        return std::nullopt;
    }
    auto format = fromRaw<PixelFormat>(*formatRaw);
    const bool isMatte = type == AuxiliaryDataType::portraitEffectsMatte;
    // An unknown code leaves format empty, which must be ruled out before it is dereferenced.
    const bool formatFits = format && (isMatte ? *format == PixelFormat::oneComponent8
                                               : (isFloat16(*format) || isFloat32(*format)));
    if (!formatFits) {
        fail(error, "pixel format " + fourCharString(static_cast<std::uint32_t>(*formatRaw)) +
                        " does not suit a " + typeText(type) + " map");
        return std::nullopt;
    }
    // Rows may carry up to 4096 bytes of padding: 100 pixels of 32-bit depth need 400 bytes and
    // may use 4496. The data must cover every row at full stride, the last one included.
    const std::int64_t rowBytes = *width * static_cast<std::int64_t>(bytesPerPixel(*format));
    if (*bytesPerRow < rowBytes || *bytesPerRow > rowBytes + 4096 ||
        static_cast<std::uint64_t>(*bytesPerRow) * static_cast<std::uint64_t>(*height) > info.data.size()) {
        fail(error, "auxiliary data is shorter than its description says");
        return std::nullopt;
    }

    AuxiliaryPlane out;
    out.type = type;
    out.xmp = info.metadata.value_or(Metadata());
    // The tags below are addressed by this prefix, so it has to be bound first. This fails if the
    // prefix already stands for another namespace.
    if (!out.xmp.registerNamespace(kAuxiliaryNamespace, kAuxiliaryPrefix, error)) return std::nullopt;
    const int w = static_cast<int>(*width), h = static_cast<int>(*height);
    const std::size_t stride = static_cast<std::size_t>(*bytesPerRow);
    out.xmp.setValueWithPath(path("AuxiliaryType"), typeText(type));
    out.xmp.setValueWithPath(path("PixelFormat"), fourCharString(static_cast<std::uint32_t>(*formatRaw)));

    if (isMatte) {
        // The const_cast only satisfies cv::Mat's constructor; the view is just read. clone()
        // gives the plane memory of its own, independent of the caller's data.
        cv::Mat view(h, w, CV_8UC1, const_cast<std::uint8_t*>(info.data.data()), stride);
        out.plane = view.clone();
        return out;
    }
    cv::Mat values;
    cv::Mat view(h, w, isFloat16(*format) ? CV_16FC1 : CV_32FC1, const_cast<std::uint8_t*>(info.data.data()),
                 stride);
    // Half and full floats both become 32-bit floats here, so the loops below handle one sample
    // type.
    view.convertTo(values, CV_32F);
    // Non-finite samples are skipped, so a single infinity cannot stretch the range.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int r = 0; r < h; ++r) {
        const float* p = values.ptr<float>(r);
        for (int x = 0; x < w; ++x)
            if (std::isfinite(p[x])) lo = std::min(lo, double(p[x])), hi = std::max(hi, double(p[x]));
    }
    // With no finite sample the range becomes 0 to 0, because parseNumber() would refuse infinite
    // limits on decoding.
    if (!std::isfinite(lo)) lo = hi = 0;
    const double top = static_cast<double>((1 << floatBitDepth) - 1);
    // At 8 bits, a range of 1 to 3 gives a scale of 127.5, so 2 is stored as 128. A flat map gets
    // scale 0, which avoids dividing by zero; its samples are stored as 0 and decode to the
    // minimum.
    const double scale = hi > lo ? top / (hi - lo) : 0;
    out.bitDepth = floatBitDepth;
    if (floatBitDepth == 8) {
        out.plane.create(h, w, CV_8UC1);
        for (int r = 0; r < h; ++r) {
            const float* p = values.ptr<float>(r);
            std::uint8_t* q = out.plane.ptr<std::uint8_t>(r);
            // A non-finite sample is stored as 0, the same code as the minimum, and so decodes as
            // the minimum.
            for (int x = 0; x < w; ++x)
                q[x] = std::isfinite(p[x]) ? static_cast<std::uint8_t>(std::lround((p[x] - lo) * scale)) : 0;
        }
    } else {
        // Depths of 9 to 16 bits share this 16-bit type with the value in the low bits: 10 bits
        // run from 0 to 1023.
        out.plane.create(h, w, CV_16UC1);
        for (int r = 0; r < h; ++r) {
            const float* p = values.ptr<float>(r);
            std::uint16_t* q = out.plane.ptr<std::uint16_t>(r);
            for (int x = 0; x < w; ++x)
                q[x] = std::isfinite(p[x]) ? static_cast<std::uint16_t>(std::lround((p[x] - lo) * scale)) : 0;
        }
    }
    // The decoder restores floats only when both limits are present.
    out.xmp.setValueWithPath(path("Minimum"), number(lo));
    out.xmp.setValueWithPath(path("Maximum"), number(hi));
    return out;
}

std::optional<AuxiliaryDataType> auxiliaryTypeFromXMP(const Metadata& xmp) {
    // An unbound prefix gives an empty optional, which also compares unequal and ends here.
    if (xmp.namespaceForPrefix(kAuxiliaryPrefix) != std::string(kAuxiliaryNamespace)) return std::nullopt;
    auto t = xmp.stringValueWithPath(path("AuxiliaryType"));
    if (!t) return std::nullopt;
    for (AuxiliaryDataType type :
         {AuxiliaryDataType::disparity, AuxiliaryDataType::depth, AuxiliaryDataType::portraitEffectsMatte})
        if (*t == typeText(type)) return type;
    return std::nullopt;
}

// Rebuilds the sample buffer and its description. Float samples come back only if the XMP names a
// known type, a float format and both limits; otherwise the plane is returned as one byte per
// pixel.
AuxiliaryDataInfo decodeAuxiliaryPlane(const cv::Mat& plane, std::optional<Metadata> xmp, int bitDepth) {
    // A bit depth counts only for a 16-bit plane and between 9 and 16; in other cases the samples
    // are read as 8-bit.
    const bool deep = plane.type() == CV_16UC1 && bitDepth > 8 && bitDepth <= 16;
    if (!deep) bitDepth = 8;
    AuxiliaryDataInfo info;
    PixelFormat format = PixelFormat::oneComponent8;
    std::optional<double> lo, hi;
    if (xmp && auxiliaryTypeFromXMP(*xmp)) {
        if (auto f = xmp->stringValueWithPath(path("PixelFormat")); f && f->size() == 4) {
            char code[5] = {(*f)[0], (*f)[1], (*f)[2], (*f)[3], 0};
            if (auto parsed = fromRaw<PixelFormat>(fourCharCode(code))) format = *parsed;
        }
        lo = parseNumber(xmp->stringValueWithPath(path("Minimum")));
        hi = parseNumber(xmp->stringValueWithPath(path("Maximum")));
        // Removed once read, since the description and the restored samples now carry this
        // information.
        for (const char* name : {"AuxiliaryType", "PixelFormat", "Minimum", "Maximum"})
            xmp->removeTagWithPath(path(name));
    }
    const bool isFloat = (isFloat16(format) || isFloat32(format)) && lo && hi;
    if (!isFloat) format = PixelFormat::oneComponent8;
    const int w = plane.cols, h = plane.rows;
    const std::size_t bpp = bytesPerPixel(format);
    info.data.resize(static_cast<std::size_t>(w) * h * bpp);
    if (!isFloat) {
        for (int r = 0; r < h; ++r) {
            std::uint8_t* o = info.data.data() + static_cast<std::size_t>(r) * w;
            if (!deep) {
                std::memcpy(o, plane.ptr<std::uint8_t>(r), w);
                continue;
            }
            const std::uint16_t* q = plane.ptr<std::uint16_t>(r);
            // Keeps the top eight bits: a 10-bit 1023 shifted right by 2 gives 255.
            for (int x = 0; x < w; ++x)
                o[x] = static_cast<std::uint8_t>(q[x] >> (bitDepth - 8));
        }
    } else {
        cv::Mat values(h, w, CV_32F);
        // Inverse of the encoder's scale: code 0 gives the minimum and the highest code the
        // maximum.
        const double step = (*hi - *lo) / static_cast<double>((1 << bitDepth) - 1);
        for (int r = 0; r < h; ++r) {
            float* p = values.ptr<float>(r);
            if (deep) {
                const std::uint16_t* q = plane.ptr<std::uint16_t>(r);
                for (int x = 0; x < w; ++x)
                    p[x] = static_cast<float>(*lo + q[x] * step);
            } else {
                const std::uint8_t* q = plane.ptr<std::uint8_t>(r);
                for (int x = 0; x < w; ++x)
                    p[x] = static_cast<float>(*lo + q[x] * step);
            }
        }
        // This matrix wraps info.data. As its size and type already match, convertTo() writes into
        // that memory instead of allocating its own.
        cv::Mat target(h, w, isFloat16(format) ? CV_16FC1 : CV_32FC1, info.data.data(), w * bpp);
        values.convertTo(target, target.type());
    }
    info.dataDescription[kAuxiliaryDataDescriptionWidth] = foundation::Value(w);
    info.dataDescription[kAuxiliaryDataDescriptionHeight] = foundation::Value(h);
    info.dataDescription[kAuxiliaryDataDescriptionBytesPerRow] =
        foundation::Value(static_cast<long long>(w * bpp));
    info.dataDescription[kAuxiliaryDataDescriptionPixelFormat] =
        foundation::Value(static_cast<long long>(static_cast<std::uint32_t>(format)));
    // If the removed tags were all the XMP held, no metadata is returned.
    if (xmp && !xmp->isEmpty()) info.metadata = std::move(xmp);
    return info;
}

// These names differ from those of typeText() and are not matched when XMP is read.
const char* auxiliaryName(AuxiliaryDataType t) {
    switch (t) {
    case AuxiliaryDataType::disparity:
        return "disparity map";
    case AuxiliaryDataType::depth:
        return "depth map";
    case AuxiliaryDataType::portraitEffectsMatte:
        return "portrait matte";
    }
    return "auxiliary image";
}

} // namespace image::internal
