#pragma once
// The virtual sensor's colour model (internal to the capture layer).
//
// Scene colours are linear RGB with the sRGB primaries. The sensor sees them
// through broad colour filters: camera = diag(response) * Mix * rgb, where Mix
// lets each channel pick up some of the others, as real filters do. White
// balance gains scale the camera channels; the colour matrix Mix^-1 maps
// balanced camera colour back to RGB and keeps neutrals neutral.
// Illuminants are black bodies (kelvin) moved off the black-body curve by
// the tint (positive towards green).

#include "platform/capture/CaptureTypes.h"

#include <array>

namespace capture::color {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

/// Linear RGB of the light of (temperature, tint), green = 1.
Vec3 illuminantRGB(double temperature, double tint);
/// Camera-space response to a linear RGB colour.
Vec3 cameraFromRGB(const Vec3& rgb, const float response[3]);
/// The camera-from-RGB matrix (diag(response) * Mix) and the neutral-keeping
/// RGB-from-balanced-camera matrix (Mix^-1).
Mat3 cameraFromRGBMatrix(const float response[3]);
Mat3 rgbFromBalancedCameraMatrix();
/// Gains that make light of this camera colour neutral, the smallest gain 1.
WhiteBalanceGains gainsForCameraWhite(const Vec3& cameraWhite);
WhiteBalanceGains gainsFor(double temperature, double tint, const float response[3]);
/// The (temperature, tint) whose light the gains make neutral. Temperatures
/// are searched between 1000 K and 15000 K; gains that are not positive give
/// non-finite values.
WhiteBalanceTemperatureAndTintValues temperatureAndTintFor(const WhiteBalanceGains& gains,
                                                           const float response[3]);

/// CIE XYZ of linear sRGB and linear Display P3 conversions.
Mat3 p3FromSRGB();
Vec3 xyzFromRGB(const Vec3& rgb);

} // namespace capture::color
