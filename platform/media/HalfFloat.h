#pragma once
// IEEE 754 half-precision conversion, one value and whole planes.

#include <cstddef>
#include <cstdint>

namespace media {

/// Round to nearest even; overflow gives infinity, NaN stays NaN.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t half);
/// `n` halves to floats, eight at a time with F16C where the processor has it.
void halfToFloatRow(const std::uint16_t* half, float* out, std::size_t n);

/// Planar conversions with row strides in bytes (the shape of the platform's
/// planar 16F <-> F conversions). Width and height in pixels.
void convertPlanar16FToPlanarF(const void* source, std::size_t sourceRowBytes, void* destination,
                               std::size_t destinationRowBytes, std::size_t width, std::size_t height);
void convertPlanarFToPlanar16F(const void* source, std::size_t sourceRowBytes, void* destination,
                               std::size_t destinationRowBytes, std::size_t width, std::size_t height);

} // namespace media
