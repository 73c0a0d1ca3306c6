/*
 * Converts between a light's temperature and tint, its linear RGB colour, the virtual camera's
 * channel values and the white balance gains that make it neutral. The forward path, gainsFor(),
 * starts at the black-body curve in (u, v), goes through XYZ and RGB to the camera channels and
 * inverts those. temperatureAndTintFor() walks the same chain backwards and then searches the
 * curve for the nearest temperature. The functions keep no state between calls, so the two
 * directions agree through the shared matrices and tint scale alone.
 */
#include "platform/capture/ColorModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace capture::color {

namespace {

// Krystek's approximation of the black-body curve in CIE 1960 (u, v), 1000 K to 15000 K.
void planckianUV(double t, double& u, double& v) {
    u = (0.860117757 + 1.54118254e-4 * t + 1.28641212e-7 * t * t) /
        (1 + 8.42420235e-4 * t + 7.08145163e-7 * t * t);
    v = (0.317398726 + 4.22806245e-5 * t + 4.20481691e-8 * t * t) /
        (1 - 2.89741816e-5 * t + 1.61456053e-7 * t * t);
}

// Unit normal of the curve at t, pointing to larger v (greener light).
void normalAt(double t, double& nu, double& nv) {
    // A central difference over 2 K gives the tangent (du, dv), and turning it by 90 degrees gives
    // (-dv, du). Which side that points to depends on the direction of travel along the curve,
    // hence the sign check below.
    double u1, v1, u2, v2;
    planckianUV(t - 1, u1, v1);
    planckianUV(t + 1, u2, v2);
    double du = u2 - u1, dv = v2 - v1, len = std::hypot(du, dv);
    nu = -dv / len;
    nv = du / len;
    if (nv < 0) {
        nu = -nu;
        nv = -nv;
    }
}

// A tint of 30 moves the light 30 / 3000 = 0.01 away from the curve. temperatureAndTintFor()
// multiplies by the same factor to get the tint back.
constexpr double kTintScale = 3000.0; // tint units per unit of Duv

// This matrix and the next must stay inverses of each other: illuminantRGB() uses the first and
// temperatureAndTintFor() the second, so a mismatch would shift the temperature on a round trip.
const Mat3 kXYZToSRGB = {{{3.2404542, -1.5371385, -0.4985314},
                          {-0.9692660, 1.8760108, 0.0415560},
                          {0.0556434, -0.2040259, 1.0572252}}};
const Mat3 kSRGBToXYZ = {{{0.4124564, 0.3575761, 0.1804375},
                          {0.2126729, 0.7151522, 0.0721750},
                          {0.0193339, 0.1191920, 0.9503041}}};

Vec3 mul(const Mat3& m, const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Divides the transposed cofactors by the determinant, so the matrix must not be singular. For
// kMix the determinant is 0.49, which gives 0.63 / 0.49 = 1.286 on the diagonal and -0.07 / 0.49 =
// -0.143 elsewhere.
Mat3 inverse(const Mat3& m) {
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Each camera channel sees 80 % of its own colour and 10 % of each other one.
const Mat3 kMix = {{{0.8, 0.1, 0.1}, {0.1, 0.8, 0.1}, {0.1, 0.1, 0.8}}};

// Goes from (u, v) to chromaticity (x, y), then to XYZ with Y = 1. The last division by green
// removes brightness, so that lights differ in colour alone.
Vec3 rgbFromUV(double u, double v) {
    double d = 2 * u - 8 * v + 4;
    double x = 3 * u / d, y = 2 * v / d;
    Vec3 xyz{x / y, 1.0, (1 - x - y) / y};
    Vec3 rgb = mul(kXYZToSRGB, xyz);
    return {rgb[0] / rgb[1], 1.0, rgb[2] / rgb[1]};
}

// Brightness cancels in the two quotients. RGB (1, 1, 1) gives about u = 0.198, v = 0.312, while
// black gives 0 / 0, a NaN that temperatureAndTintFor() catches.
void uvFromRGB(const Vec3& rgb, double& u, double& v) {
    Vec3 xyz = mul(kSRGBToXYZ, rgb);
    double d = xyz[0] + 15 * xyz[1] + 3 * xyz[2];
    u = 4 * xyz[0] / d;
    v = 6 * xyz[1] / d;
}

} // namespace

Vec3 illuminantRGB(double temperature, double tint) {
    double u, v, nu, nv;
    planckianUV(temperature, u, v);
    normalAt(temperature, nu, nv);
    double duv = tint / kTintScale;
    return rgbFromUV(u + nu * duv, v + nv * duv);
}

Mat3 cameraFromRGBMatrix(const float response[3]) {
    Mat3 m = kMix;
    // Each row belongs to one camera channel, so scaling row r is the same as multiplying by
    // diag(response) from the left.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] *= response[r];
    return m;
}

Mat3 rgbFromBalancedCameraMatrix() {
    // The sensor response is not needed here because the gains have already evened it out. The
    // rows of kMix sum to 1, and so do those of its inverse, which is why equal channels stay
    // equal.
    return inverse(kMix);
}

Vec3 cameraFromRGB(const Vec3& rgb, const float response[3]) {
    return mul(cameraFromRGBMatrix(response), rgb);
}

WhiteBalanceGains gainsForCameraWhite(const Vec3& w) {
    // Camera white (0.5, 0.8, 0.4) gives 2, 1.25 and 2.5; divided by the smallest, the gains are
    // 1.6, 1 and 2.
    double g[3] = {1 / w[0], 1 / w[1], 1 / w[2]};
    double lo = std::min({g[0], g[1], g[2]});
    return {float(g[0] / lo), float(g[1] / lo), float(g[2] / lo)};
}

WhiteBalanceGains gainsFor(double temperature, double tint, const float response[3]) {
    return gainsForCameraWhite(cameraFromRGB(illuminantRGB(temperature, tint), response));
}

WhiteBalanceTemperatureAndTintValues temperatureAndTintFor(const WhiteBalanceGains& gains,
                                                           const float response[3]) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Written as a negated comparison so that NaN gains are refused as well as zero and negative
    // ones.
    if (!(gains.redGain > 0) || !(gains.greenGain > 0) || !(gains.blueGain > 0))
        return {float(nan), float(nan)};
    // The reciprocal of the gains is the camera colour they turn neutral. A common factor in all
    // three gains does not matter, since uvFromRGB() ignores brightness.
    Vec3 camera{1.0 / gains.redGain, 1.0 / gains.greenGain, 1.0 / gains.blueGain};
    Vec3 rgb = mul(inverse(cameraFromRGBMatrix(response)), camera);
    double u, v;
    uvFromRGB(rgb, u, v);
    if (!std::isfinite(u) || !std::isfinite(v)) return {float(nan), float(nan)};
    // Nearest point of the curve, searched in mired (even steps of colour).
    auto distance2 = [&](double mired) {
        double pu, pv;
        planckianUV(1e6 / mired, pu, pv);
        return (pu - u) * (pu - u) + (pv - v) * (pv - v);
    };
    double lo = 1e6 / 15000, hi = 1e6 / 1000;
    // Coarse scan first: the distance is not unimodal far from the curve.
    double best = lo, bestD = distance2(lo);
    for (int i = 1; i <= 200; ++i) {
        double m = lo + (hi - lo) * i / 200;
        double d = distance2(m);
        if (d < bestD) {
            bestD = d;
            best = m;
        }
    }
    // The best scan point is at most one step of about 4.67 mired from its neighbours, so the
    // minimum is refined between them, clamped to the ends of the curve. Each round keeps two
    // thirds of the interval, and 80 rounds shrink it to roughly 1e-13 mired.
    double a = std::max(lo, best - (hi - lo) / 200), b = std::min(hi, best + (hi - lo) / 200);
    for (int i = 0; i < 80; ++i) {
        double m1 = a + (b - a) / 3, m2 = b - (b - a) / 3;
        if (distance2(m1) < distance2(m2))
            b = m2;
        else
            a = m1;
    }
    double t = 1e6 / ((a + b) / 2);
    double pu, pv, nu, nv;
    planckianUV(t, pu, pv);
    normalAt(t, nu, nv);
    // The signed length along the normal, positive towards green, undoes the offset that
    // illuminantRGB() adds.
    double duv = (u - pu) * nu + (v - pv) * nv;
    return {float(t), float(duv * kTintScale)};
}

Mat3 p3FromSRGB() {
    // linear sRGB -> XYZ -> linear Display P3 (both D65)
    const Mat3 xyzToP3 = {{{2.4934969, -0.9313836, -0.4027108},
                           {-0.8294890, 1.7626641, 0.0236247},
                           {0.0358458, -0.0761724, 0.9568845}}};
    // Must start at zero because the loops add into it. The product applies kSRGBToXYZ first, then
    // xyzToP3.
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += xyzToP3[i][k] * kSRGBToXYZ[k][j];
    return r;
}

Vec3 xyzFromRGB(const Vec3& rgb) {
    return mul(kSRGBToXYZ, rgb);
}

} // namespace capture::color
