#pragma once
// The accurate JPEG coding (quality 96 and up) in two parts: the pixels'
// colour conversion, 4:2:0 downsampling, forward DCT and quantisation, done
// here on several threads a row of blocks at a time, and libjpeg's entropy
// coder, which takes each row of blocks through its coefficient interface as
// soon as it is ready. The arithmetic is libjpeg-turbo's own (its accurate
// integer DCT, its colour tables and rounding), so the stream is the one its
// row interface writes for the same settings, byte for byte.

#include "platform/image/Bitmap.h"
#include "platform/image/PixelView.h"

#include <cstdio> // jpeglib.h needs FILE
#include <jpeglib.h>

#include <string>

namespace image::internal {

/// Whether streams of this quality (1 ... 100) take the accurate DCT, as
/// TurboJPEG picks it, and so are coded by encodeJpegBlocks.
inline bool jpegCodedInBlocks(int quality) {
    return quality >= 96;
}

/// The settings every stream of ours is coded with: size, 4:2:0 colour (or
/// greyscale) and quality, with the DCT TurboJPEG picks for that quality.
void configureJpegCompress(jpeg_compress_struct& info, int width, int height, bool gray, int quality);

/// Codes `pixels` (bgra8 for colour, oneComponent8 for grey) into `jpeg`,
/// which holds `size` bytes, enough for the worst case; `size` becomes the
/// stream's length. With `rows`, each band is waited for before it is read.
/// False with the reason in `error` when libjpeg fails or the drawing stops
/// short.
bool encodeJpegBlocks(const PixelView& pixels, bool gray, int quality, const RowsArriving* rows,
                      unsigned char*& jpeg, unsigned long& size, std::string* error);

} // namespace image::internal
