#include "platform/capture/Scene.h"

#include "platform/capture/ImageFile.h"
#include "platform/gpu/VectorClones.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <iterator>
#include <vector>

namespace capture {

namespace {

constexpr double kPi = 3.14159265358979323846;

double srgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Coverage of a shape from its signed distance (negative inside) and the size of a pixel.
// A pixel or more from the edge is wholly out or wholly in: the division is
// needed only near it, and gives the same 0 or 1 there.
inline float coverage(double sd, double pixel) {
    if (sd >= pixel) return 0;
    if (sd <= -pixel) return 1;
    double a = 0.5 - sd / pixel;
    return float(a < 0 ? 0 : (a > 1 ? 1 : a));
}

inline double ellipseSD(double x, double y, double cx, double cy, double rx, double ry) {
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    double r = std::sqrt(dx * dx + dy * dy);
    return (r - 1) * std::min(rx, ry);
}

// Cheap value noise for plaster and fabric texture. Its lattice cell and
// smoothed fraction along x and along y are worked out apart, so that a
// row's x part and a column's y part are each found once.
struct NoiseAxis {
    std::uint32_t h0, h1; // the cell's two lattice lines, scaled by the axis's hash factor
    double f;             // the smoothed fraction across the cell
};
inline NoiseAxis noiseAxis(double v, std::uint32_t factor) {
    const int i = int(std::floor(v));
    double f = v - i;
    f = f * f * (3 - 2 * f);
    return {std::uint32_t(i) * factor, std::uint32_t(i + 1) * factor, f};
}
inline NoiseAxis noiseX(double x) {
    return noiseAxis(x, 374761393u);
}
inline NoiseAxis noiseY(double y) {
    return noiseAxis(y, 668265263u);
}
inline double hashed(std::uint32_t h) {
    h = (h ^ (h >> 13)) * 1274126177u;
    return double(h ^ (h >> 16)) / 4294967295.0;
}
// Value noise along one row, whose lattice cells span many pixels: the
// corners' values are hashed again only when a pixel lies in another cell
// than the last one asked for.
class RowNoise {
public:
    explicit RowNoise(const NoiseAxis& x) : x_(x) {}
    double at(const NoiseAxis& y) {
        if (!valid_ || y.h0 != cell_) {
            valid_ = true;
            cell_ = y.h0;
            a_ = hashed(x_.h0 + y.h0), b_ = hashed(x_.h1 + y.h0), c_ = hashed(x_.h0 + y.h1),
            d_ = hashed(x_.h1 + y.h1);
        }
        return (a_ * (1 - x_.f) + b_ * x_.f) * (1 - y.f) + (c_ * (1 - x_.f) + d_ * x_.f) * y.f;
    }

private:
    NoiseAxis x_;
    bool valid_ = false;
    std::uint32_t cell_ = 0; // the cell's first lattice line down, which names it
    double a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

// A box's signed distance from its distances across (a row's) and down (a
// column's): each the larger of the distances to its two sides.
inline double boxSD(double dx, double dy) {
    if (dx <= 0 && dy <= 0) return std::max(dx, dy);
    double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0);
    return std::sqrt(ox * ox + oy * oy);
}

// The plaster's shade along a row from its noise on every 8th column of
// the whole view; `first` is the view's column of the run's first pixel.
GPU_VECTOR_CLONES void plasterShades(const double* __restrict noise, const double* __restrict fall,
                                     float* __restrict shade, int first, int n) {
    const int base = first >> 3;
    for (int i = 0; i < n; ++i) {
        const int px = first + i;
        const double n0 = noise[(px >> 3) - base], n1 = noise[(px >> 3) - base + 1];
        const double v = n0 + (n1 - n0) * ((px & 7) / 8.0);
        shade[i] = float(0.9 + 0.12 * v - fall[i]);
    }
}

// An ellipse's signed distance from the squares of the point's offsets,
// each divided by its radius, across (a row's) and down (a column's).
GPU_VECTOR_CLONES void ellipseRow(double dx2, const double* __restrict dy2, double m, double* __restrict sd,
                                  int n) {
    for (int i = 0; i < n; ++i)
        sd[i] = (std::sqrt(dx2 + dy2[i]) - 1) * m;
}

struct RGB {
    float r, g, b;
};

RGB linearFromSRGB8(int r, int g, int b) {
    return {float(srgbToLinear(r / 255.0)), float(srgbToLinear(g / 255.0)), float(srgbToLinear(b / 255.0))};
}

// A 6 x 4 chart of familiar reference colours (sRGB 8-bit values).
const int kChart[24][3] = {{115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
                           {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
                           {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
                           {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
                           {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52}};

struct Layout {
    bool front;
    double personDepth, wallDepth, chartDepth;
    double headX, headY, headRX, headRY;
    double shoulderY, shoulderRX, shoulderRY;
    double lampX, lampY, lampR;
};

Layout layoutFor(bool front) {
    if (front) return {true, 0.45, 3.0, 1.8, 0.0, 0.12, 0.34, 0.44, -0.95, 0.78, 0.55, -0.52, 0.78, 0.05};
    return {false, 1.2, 5.0, 2.5, 0.0, 0.24, 0.16, 0.21, -0.48, 0.50, 0.42, 0.48, 0.74, 0.045};
}

// A picture without a depth map gets the standard scene's distances: its
// centre, an ellipse half the picture's width and height across, is a
// subject at the person's distance before a plane at the wall's. Depth and
// matte share one soft edge, so the portrait effect and the matte agree.
void subjectModel(cv::Size size, cv::Mat& depth, cv::Mat& matte) {
    const Layout L = layoutFor(false);
    depth.create(size, CV_32F);
    matte.create(size, CV_8U);
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    const double rx = size.width / 4.0, ry = size.height / 4.0;
    for (int y = 0; y < size.height; ++y) {
        auto* d = depth.ptr<float>(y);
        auto* m = matte.ptr<std::uint8_t>(y);
        for (int x = 0; x < size.width; ++x) {
            const double c = coverage(ellipseSD(x + 0.5, y + 0.5, cx, cy, rx, ry), 1.0);
            // Blended in 1/distance, as disparity is.
            d[x] = float(1.0 / (c / L.personDepth + (1 - c) / L.wallDepth));
            m[x] = std::uint8_t(std::lround(c * 255));
        }
    }
}

} // namespace

std::shared_ptr<Scene> Scene::standard(DevicePosition position) {
    std::shared_ptr<Scene> s(new Scene);
    s->front_ = position == DevicePosition::front;
    return s;
}

std::shared_ptr<Scene> Scene::fromImageFile(const std::filesystem::path& image,
                                            const std::optional<std::filesystem::path>& depth,
                                            std::string* error) {
    std::string e;
    // Read upright and no larger than the scene needs, in one step.
    cv::Mat img = readImageFile(image, &e, kMaxSceneSide);
    if (img.empty()) {
        if (error) *error = e;
        return nullptr;
    }
    if (img.cols < 16 || img.rows < 16) {
        if (error)
            *error = image.string() + ": the image is too small to be a scene (at least 16 x 16 pixels)";
        return nullptr;
    }
    cv::Mat bgr;
    if (img.channels() == 4)
        cv::cvtColor(img, bgr, cv::COLOR_BGRA2BGR);
    else if (img.channels() == 1)
        cv::cvtColor(img, bgr, cv::COLOR_GRAY2BGR);
    else
        bgr = img;
    if (bgr.depth() == CV_16U) bgr.convertTo(bgr, CV_8U, 1.0 / 257);
    // A portrait photograph is turned so that its top lies on the sensor's left edge.
    if (bgr.rows > bgr.cols) cv::rotate(bgr, bgr, cv::ROTATE_90_COUNTERCLOCKWISE);
    float lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = float(srgbToLinear(i / 255.0));
    cv::Mat linear(bgr.rows, bgr.cols, CV_32FC3);
    for (int y = 0; y < bgr.rows; ++y) {
        const auto* s = bgr.ptr<cv::Vec3b>(y);
        auto* d = linear.ptr<cv::Vec3f>(y);
        for (int x = 0; x < bgr.cols; ++x)
            d[x] = {lut[s[x][2]], lut[s[x][1]], lut[s[x][0]]}; // to RGB
    }
    cv::Mat depthMap, matte;
    if (depth) {
        cv::Mat d = readImageFile(*depth, &e, kMaxSceneSide);
        if (d.empty()) {
            if (error) *error = e;
            return nullptr;
        }
        if (d.channels() != 1) {
            if (error) *error = depth->string() + ": a depth map must be a one-channel (grey) image";
            return nullptr;
        }
        if (d.rows > d.cols) cv::rotate(d, d, cv::ROTATE_90_COUNTERCLOCKWISE);
        if (std::abs(double(d.cols) / d.rows - double(bgr.cols) / bgr.rows) > 0.02) {
            if (error)
                *error = depth->string() + ": the depth map's aspect ratio does not match the image " +
                         image.filename().string();
            return nullptr;
        }
        cv::Mat f;
        if (d.depth() == CV_16U) {
            d.convertTo(f, CV_32F, 0.001); // millimetres
            cv::max(f, 0.05, f);
        } else {
            // 8-bit: 255 near (0.3 m) ... 0 far (10 m), even in 1/distance
            d.convertTo(f, CV_32F, 1.0 / 255);
            f = 1.0 / (f * (1 / 0.3 - 1 / 10.0) + 1 / 10.0);
        }
        cv::resize(f, depthMap, bgr.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        subjectModel(bgr.size(), depthMap, matte);
    }
    std::shared_ptr<Scene> s(new Scene);
    s->imageLinear_ = linear;
    s->imageDepth_ = depthMap;
    s->imageMatte_ = matte;
    // The light of a photograph is already in its pixels: a neutral light
    // shows it as it was shot.
    s->temperature_.store(6504);
    s->tint_.store(0);
    return s;
}

void Scene::renderRegion(int width, int height, double scale, const Region& region, double frameAspect,
                         SceneImage& out) const {
    out.faces.clear();
    if (!imageLinear_.empty())
        renderImage(width, height, scale, region, frameAspect, out);
    else
        renderStandard(width, height, scale, region, out);
}

void Scene::renderInto(int width, int height, double fieldOfView, int rowBegin, int rowEnd, SceneImage& out,
                       int turns) const {
    double scale = std::tan(fieldOfView * kPi / 360.0) / std::tan(referenceFieldOfView * kPi / 360.0);
    if (rowEnd <= rowBegin) rowEnd = rowBegin + 1;
    const double frameAspect = double(height) / width;
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0) return renderRegion(width, height, scale, {rowBegin, rowEnd, 0, width}, frameAspect, out);

    // A turned view is the upright one of the same world, turned: half a
    // turn flips rows and columns; a quarter renders the upright view of a
    // frame as tall as this one is wide (the same pixels in the world), whose
    // columns are this view's rows.
    SceneImage upright;
    cv::RotateFlags flag = cv::ROTATE_180;
    if (turns == 2) {
        renderRegion(width, height, scale, {height - rowEnd, height - rowBegin, 0, width}, frameAspect,
                     upright);
    } else {
        const double turnedScale = scale * height / width;
        // Anticlockwise a quarter, the upright column x becomes row height - 1 - x; clockwise, row x.
        const Region columns = turns == 1 ? Region{0, width, height - rowEnd, height - rowBegin}
                                          : Region{0, width, rowBegin, rowEnd};
        renderRegion(height, width, turnedScale, columns, frameAspect, upright);
        flag = turns == 1 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE;
    }
    cv::rotate(upright.albedo, out.albedo, flag);
    if (upright.emission.empty())
        out.emission.release();
    else
        cv::rotate(upright.emission, out.emission, flag);
    cv::rotate(upright.depth, out.depth, flag);
    cv::rotate(upright.matte, out.matte, flag);
    out.faces.clear();
    for (SceneFace face : upright.faces) {
        const Rect b = face.bounds;
        if (turns == 2)
            face.bounds = {1 - b.x - b.width, 1 - b.y - b.height, b.width, b.height};
        else if (turns == 1)
            face.bounds = {b.y, 1 - b.x - b.width, b.height, b.width};
        else
            face.bounds = {1 - b.y - b.height, b.x, b.height, b.width};
        face.rollAngle = std::fmod(face.rollAngle + 90.0 * turns, 360.0);
        out.faces.push_back(face);
    }
}

void Scene::renderImage(int width, int height, double scale, const Region& region, double frameAspect,
                        SceneImage& out) const {
    const int rows = region.rowEnd - region.rowBegin, cols = region.colEnd - region.colBegin;
    // The image fills the reference view of the upright frame (`frameAspect`
    // is its height over its width); a wider lens sees a border of its edge
    // colours, a longer one a centre crop.
    cv::Mat map(rows, cols, CV_32FC2);
    const double iw = imageLinear_.cols, ih = imageLinear_.rows;
    const double viewAspect = double(height) / width;
    const double imgAspect = ih / iw;
    for (int r = 0; r < rows; ++r) {
        const int y = r + region.rowBegin;
        auto* m = map.ptr<cv::Vec2f>(r);
        for (int i = 0; i < cols; ++i) {
            const int x = i + region.colBegin;
            double u = ((x + 0.5) / width * 2 - 1) * scale;
            double v = ((y + 0.5) / height * 2 - 1) * viewAspect * scale;
            // cover: the image fills the reference frame, cropping its longer side
            double sx, sy;
            if (imgAspect > frameAspect) {
                sx = (u + 1) / 2 * iw;
                sy = (v / frameAspect * (frameAspect / imgAspect) + 1) / 2 * ih;
            } else {
                sy = (v / frameAspect + 1) / 2 * ih;
                sx = (u * (imgAspect / frameAspect) + 1) / 2 * iw;
            }
            m[i] = {float(sx - 0.5), float(sy - 0.5)};
        }
    }
    cv::remap(imageLinear_, out.albedo, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(imageDepth_, out.depth, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    if (imageMatte_.empty()) {
        out.matte.create(rows, cols, CV_8U);
        out.matte.setTo(0);
    } else {
        cv::remap(imageMatte_, out.matte, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    out.emission.release();
}

void Scene::renderStandard(int width, int height, double scale, const Region& region, SceneImage& out) const {
    const Layout L = layoutFor(front_);
    const int rowBegin = region.rowBegin, rowEnd = region.rowEnd, colBegin = region.colBegin;
    const int rows = rowEnd - rowBegin, cols = region.colEnd - colBegin;
    const double aspect = double(height) / width;
    const double pixel = 2.0 * scale / width; // one pixel in world units
    const double lampGlow = L.lampR * 3;
    // The sensor is turned a quarter: the world's up is the frame's left, so
    // a row py has one world x and a column px one world y.
    auto worldX = [&](int py) { return -(((py + 0.5) / height * 2 - 1) * aspect * scale); };
    auto worldY = [&](double px) { return -(((px + 0.5) / width * 2 - 1) * scale); };
    // Only rows the lamp's glow reaches emit light, and a strip without any
    // has no emission image.
    auto lampReaches = [&](double wx) { return std::fabs(wx - L.lampX) < lampGlow; };
    bool emits = false;
    for (int py = rowBegin; py < rowEnd && !emits; ++py)
        emits = lampReaches(worldX(py));
    out.albedo.create(rows, cols, CV_32FC3);
    if (emits)
        out.emission.create(rows, cols, CV_32FC3);
    else
        out.emission.release();
    out.depth.create(rows, cols, CV_32F);
    out.matte.create(rows, cols, CV_8U);
    RGB chart[24];
    for (int i = 0; i < 24; ++i)
        chart[i] = linearFromSRGB8(kChart[i][0], kChart[i][1], kChart[i][2]);
    const RGB skin = linearFromSRGB8(224, 172, 140), hair = linearFromSRGB8(52, 36, 28),
              shirt = linearFromSRGB8(48, 78, 140), lips = linearFromSRGB8(170, 90, 90),
              eye = linearFromSRGB8(40, 30, 28), wallColour = linearFromSRGB8(184, 178, 168),
              skirting = linearFromSRGB8(120, 112, 104);
    // Chart and texture panels (portrait-view coordinates: x right, y up).
    const double chartX0 = -0.72, chartX1 = -0.30, chartY0 = 0.06, chartY1 = 0.38;
    const double texX0 = 0.30, texX1 = 0.72, texY0 = 0.06, texY1 = 0.38;
    // The person's shapes: shoulders, neck, head and the hair around it.
    const double shoulderCY = L.shoulderY - L.shoulderRY * 0.55;
    const double neckX0 = -L.headRX * 0.42, neckX1 = L.headRX * 0.42, neckY0 = L.shoulderY,
                 neckY1 = L.headY - L.headRY * 0.5;
    const double hairCY = L.headY + L.headRY * 0.1, hairRX = L.headRX * 1.1, hairRY = L.headRY * 1.04;
    const double shoulderM = std::min(L.shoulderRX, L.shoulderRY), headM = std::min(L.headRX, L.headRY),
                 hairM = std::min(hairRX, hairRY);
    const double personReachX = std::max(L.shoulderRX, L.headRX * 1.2) + 2 * pixel,
                 personTop = L.headY + L.headRY * 1.2 + 2 * pixel;
    // The eyes and the mouth, each with how far from its centre it may still
    // cover a pixel (its box and two pixels more).
    struct Feature {
        double cx, cy, rx, ry, reachX, reachY;
        RGB colour;
        bool nearRow;
    };
    auto feature = [&](double cx, double cy, double rx, double ry, RGB colour) {
        const double k = 1 + 2 * pixel / std::min(rx, ry);
        return Feature{cx, cy, rx, ry, rx * k, ry * k, colour, false};
    };
    const double eyeY = L.headY + L.headRY * 0.12, eyeRX = L.headRX * 0.13, eyeRY = L.headRY * 0.06;
    const Feature faceFeatures[] = {
        feature(L.headX + -1 * L.headRX * 0.38, eyeY, eyeRX, eyeRY, eye),
        feature(L.headX + 1 * L.headRX * 0.38, eyeY, eyeRX, eyeRY, eye),
        feature(L.headX, L.headY - L.headRY * 0.45, L.headRX * 0.32, L.headRY * 0.07, lips),
    };

    // What depends on a column's world y (wy) alone is worked out here once
    // for every row; columns are counted from the region's first.
    struct Column {
        double wy;
        double chartDY, texDY, neckDY; // distances down to the boxes' sides
        NoiseAxis fabric, strand;
    };
    const std::size_t columnCount = std::size_t(std::max(cols, 0));
    std::vector<Column> columns(columnCount);
    // The squares of the offsets down from the shapes' centres, each over
    // its radius, side by side for the rows' distance runs.
    std::vector<double> shoulderDY2(columnCount), headDY2(columnCount), hairDY2(columnCount);
    // The plaster varies slowly: its noise is sampled every 8 pixels along a
    // row (on the view's columns 0, 8, 16 ... from the block of the region's
    // first column to the one past its last) and blended between; `fall` is
    // how much the plaster's shade falls with wy.
    struct Plaster {
        NoiseAxis coarse, fine;
    };
    const int firstBlock = colBegin >> 3;
    const std::size_t blocks = cols > 0 ? std::size_t(((region.colEnd - 1) >> 3) - firstBlock + 1) : 0;
    std::vector<Plaster> plaster(blocks + 1);
    for (std::size_t k = 0; k <= blocks; ++k) {
        const double wy = worldY(8 * double(firstBlock + int(k)));
        plaster[k] = {noiseY(wy * 9), noiseY(wy * 37)};
    }
    std::vector<double> fall(columnCount);
    int personFrom = cols, personTo = 0; // the columns the person may reach
    for (int px = 0; px < cols; ++px) {
        Column& c = columns[std::size_t(px)];
        const double wy = worldY(colBegin + px);
        c.wy = wy;
        c.chartDY = std::max(chartY0 - wy, wy - chartY1);
        c.texDY = std::max(texY0 - wy, wy - texY1);
        c.neckDY = std::max(neckY0 - wy, wy - neckY1);
        const double sy = (wy - shoulderCY) / L.shoulderRY;
        shoulderDY2[std::size_t(px)] = sy * sy;
        const double headDY = (wy - L.headY) / L.headRY;
        headDY2[std::size_t(px)] = headDY * headDY;
        const double hy = (wy - hairCY) / hairRY;
        hairDY2[std::size_t(px)] = hy * hy;
        c.fabric = noiseY(wy * 300);
        c.strand = noiseY(wy * 60);
        fall[std::size_t(px)] = 0.05 * wy;
        if (wy < personTop) {
            personFrom = std::min(personFrom, px);
            personTo = px + 1;
        }
    }

    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        // The shapes' distances along the part of a row the person may reach.
        std::vector<double> shoulderSD(std::size_t(std::max(personTo - personFrom, 0))),
            headSD(shoulderSD.size()), hairSD(shoulderSD.size());
        std::vector<double> plasterNoise(blocks + 1);
        std::vector<float> shades(columnCount);
        for (int r = range.start; r < range.end; ++r) {
            const int py = r + rowBegin;
            auto* alb = out.albedo.ptr<cv::Vec3f>(r);
            auto* emi = emits ? out.emission.ptr<cv::Vec3f>(r) : nullptr;
            auto* dep = out.depth.ptr<float>(r);
            auto* mat = out.matte.ptr<std::uint8_t>(r);
            const double wx = worldX(py);
            RowNoise coarseNoise(noiseX(wx * 9)), fineNoise(noiseX(wx * 37));
            RowNoise fabricNoise(noiseX(wx * 300)), strandNoise(noiseX(wx * 500));
            const float wallDepth = float(L.wallDepth + 0.05 * wx);
            const double lx = wx - L.lampX;
            const bool lampRow = lampReaches(wx);
            // A box is nowhere nearer than its distance across: rows a pixel
            // or more from it never reach it.
            const double chartDX = std::max(chartX0 - wx, wx - chartX1),
                         texDX = std::max(texX0 - wx, wx - texX1);
            const bool chartRow = !L.front && chartDX < pixel, texRow = !L.front && texDX < pixel;
            const bool personRow = std::fabs(wx) < personReachX;
            const double neckDX = std::max(neckX0 - wx, wx - neckX1);
            const double headDX = (wx - L.headX) / L.headRX, headDX2 = headDX * headDX;
            Feature features[std::size(faceFeatures)];
            for (std::size_t i = 0; i < std::size(faceFeatures); ++i) {
                features[i] = faceFeatures[i];
                features[i].nearRow = std::fabs(wx - features[i].cx) < features[i].reachX;
            }
            if (personRow && personTo > personFrom) {
                const double sx = (wx - 0) / L.shoulderRX, hx = (wx - L.headX) / hairRX;
                const auto from = std::size_t(personFrom);
                const int n = personTo - personFrom;
                ellipseRow(sx * sx, &shoulderDY2[from], shoulderM, shoulderSD.data(), n);
                ellipseRow(headDX2, &headDY2[from], headM, headSD.data(), n);
                ellipseRow(hx * hx, &hairDY2[from], hairM, hairSD.data(), n);
            }
            // Wall: plaster with large soft blotches, a skirting board low down.
            for (std::size_t k = 0; k <= blocks; ++k)
                plasterNoise[k] =
                    coarseNoise.at(plaster[k].coarse) * 0.6 + fineNoise.at(plaster[k].fine) * 0.4;
            plasterShades(plasterNoise.data(), fall.data(), shades.data(), colBegin, cols);
            for (int px = 0; px < cols; ++px) {
                const Column& col = columns[std::size_t(px)];
                const double wy = col.wy;
                RGB c = wallColour;
                const float shade = shades[std::size_t(px)];
                c = {c.r * shade, c.g * shade, c.b * shade};
                if (wy < -0.82) c = skirting;
                float d = wallDepth;
                RGB e{0, 0, 0};
                // Lamp: a bright disc with a glow; it clips at any sane exposure.
                // Outside the glow's square the distance is at least the glow's
                // radius, so it is worked out only inside.
                const double ly = wy - L.lampY;
                const double ld =
                    lampRow && std::fabs(ly) < lampGlow ? std::sqrt(lx * lx + ly * ly) : lampGlow;
                if (ld < lampGlow) {
                    float lampCov = coverage(ld - L.lampR, pixel);
                    float glow = float(std::exp(-std::pow((ld - L.lampR) / (L.lampR * 0.8), 2)) * 0.12);
                    float k = lampCov * 90.0f + (ld > L.lampR ? glow * 30.0f : 0.0f);
                    e = {k * 1.0f, k * 0.86f, k * 0.62f};
                }
                // Colour chart and fine texture at middle distance (behind the person).
                if (chartRow && col.chartDY < pixel) {
                    double sdc = boxSD(chartDX, col.chartDY);
                    if (sdc < pixel) {
                        float a = coverage(sdc, pixel);
                        // 6 columns x 4 rows with black gaps
                        double fx = (wx - chartX0) / (chartX1 - chartX0) * 6,
                               fy = (chartY1 - wy) / (chartY1 - chartY0) * 4;
                        int ci = std::clamp(int(fx), 0, 5), ri = std::clamp(int(fy), 0, 3);
                        double gx = fx - ci, gy = fy - ri;
                        RGB pc = (gx < 0.1 || gx > 0.9 || gy < 0.1 || gy > 0.9) ? RGB{0.02f, 0.02f, 0.02f}
                                                                                : chart[ri * 6 + ci];
                        c = {c.r * (1 - a) + pc.r * a, c.g * (1 - a) + pc.g * a, c.b * (1 - a) + pc.b * a};
                        if (a > 0.5f) d = float(L.chartDepth);
                    }
                }
                if (texRow && col.texDY < pixel) {
                    double sdt = boxSD(texDX, col.texDY);
                    if (sdt < pixel) {
                        float a = coverage(sdt, pixel);
                        double cx = (texX0 + texX1) / 2, cy = (texY0 + texY1) / 2;
                        double ang = std::atan2(wy - cy, wx - cx),
                               rad = std::sqrt((wx - cx) * (wx - cx) + (wy - cy) * (wy - cy));
                        float t;
                        if (rad < 0.15) {
                            // a star of 48 spokes: every frequency up to the pixel grid
                            double s = std::sin(ang * 48);
                            double w = std::max(pixel / std::max(rad * 48 / 1.0, 1e-9), 1e-6);
                            t = float(0.5 + 0.5 * std::clamp(s / std::max(w * 4, 0.05), -1.0, 1.0));
                        } else {
                            // fine weave
                            double s = std::sin(wx * 900) * std::sin(wy * 900);
                            t = float(0.45 + 0.4 * (s > 0 ? 1 : -1) * std::min(1.0, std::abs(s) * 3));
                        }
                        float g = 0.04f + 0.82f * t;
                        c = {c.r * (1 - a) + g * a, c.g * (1 - a) + g * a, c.b * (1 - a) + g * a};
                        if (a > 0.5f) d = float(L.chartDepth);
                    }
                }
                // Person: shoulders, neck, head with hair, eyes and mouth.
                if (!personRow || !(wy < personTop)) {
                    mat[px] = 0;
                    alb[px] = {c.r, c.g, c.b};
                    if (emi) emi[px] = {e.r, e.g, e.b};
                    dep[px] = d;
                    continue;
                }
                const std::size_t k = std::size_t(px - personFrom);
                const double sdS = shoulderSD[k];
                const double sdN = boxSD(neckDX, col.neckDY);
                const double sdH = headSD[k];
                const double sdHair = hairSD[k];
                // hair covers the head above the forehead line
                double sdHairCap = std::max(sdHair, (L.headY + L.headRY * 0.38) - wy);
                double sdP = std::min({sdS, sdN, sdH, sdHairCap});
                float person = coverage(sdP, pixel * 1.5);
                mat[px] = std::uint8_t(std::lround(person * 255));
                if (person > 0) {
                    RGB pc = shirt;
                    double fabric = fabricNoise.at(col.fabric);
                    pc = {pc.r * float(0.85 + 0.3 * fabric), pc.g * float(0.85 + 0.3 * fabric),
                          pc.b * float(0.85 + 0.3 * fabric)};
                    float skinA = std::max(coverage(sdN, pixel), coverage(sdH, pixel));
                    pc = {pc.r * (1 - skinA) + skin.r * skinA, pc.g * (1 - skinA) + skin.g * skinA,
                          pc.b * (1 - skinA) + skin.b * skinA};
                    float ha = coverage(sdHairCap, pixel * 2);
                    if (ha > 0) {
                        double strand = 0.8 + 0.4 * strandNoise.at(col.strand);
                        RGB hc{float(hair.r * strand), float(hair.g * strand), float(hair.b * strand)};
                        pc = {pc.r * (1 - ha) + hc.r * ha, pc.g * (1 - ha) + hc.g * ha,
                              pc.b * (1 - ha) + hc.b * ha};
                    }
                    // eyes and mouth
                    // (Away from them they cover nothing and leave the colour as it is.)
                    for (const Feature& f : features) {
                        if (!f.nearRow || std::fabs(wy - f.cy) >= f.reachY) continue;
                        double sdE = ellipseSD(wx, wy, f.cx, f.cy, f.rx, f.ry);
                        float ea = coverage(sdE, pixel);
                        pc = {pc.r * (1 - ea) + f.colour.r * ea, pc.g * (1 - ea) + f.colour.g * ea,
                              pc.b * (1 - ea) + f.colour.b * ea};
                    }
                    // shading: round head and body
                    double bulge =
                        sdH < 0 ? std::sqrt(std::max(0.0, 1 - headDX2 - headDY2[std::size_t(px)])) : 0.0;
                    float lit = float(0.75 + 0.25 * (sdH < 0 ? bulge : 0.6) + 0.08 * (wx + 0.5));
                    pc = {pc.r * lit, pc.g * lit, pc.b * lit};
                    c = {c.r * (1 - person) + pc.r * person, c.g * (1 - person) + pc.g * person,
                         c.b * (1 - person) + pc.b * person};
                    e = {e.r * (1 - person), e.g * (1 - person), e.b * (1 - person)};
                    if (person > 0.5f) {
                        double pd = L.personDepth + (sdH < 0 ? -0.09 * bulge : 0.06);
                        d = float(pd);
                    }
                }
                alb[px] = {c.r, c.g, c.b};
                if (emi) emi[px] = {e.r, e.g, e.b};
                dep[px] = d;
            }
        }
    });

    // The face as the metadata output reports it: the head's box.
    auto toImage = [&](double wx, double wy, double& nx, double& ny) {
        // inverse of (wx, wy) = (-v, -u): u = -wy, v = -wx
        double u = -wy / scale, v = -wx / scale / aspect;
        nx = (u + 1) / 2;
        ny = (v + 1) / 2;
    };
    double ax, ay, bx, by;
    toImage(L.headX - L.headRX, L.headY + L.headRY, ax, ay);
    toImage(L.headX + L.headRX, L.headY - L.headRY, bx, by);
    Rect face{std::min(ax, bx), std::min(ay, by), std::abs(bx - ax), std::abs(by - ay)};
    if (face.x < 1 && face.y < 1 && face.x + face.width > 0 && face.y + face.height > 0) {
        double x0 = std::max(0.0, face.x), y0 = std::max(0.0, face.y);
        double x1 = std::min(1.0, face.x + face.width), y1 = std::min(1.0, face.y + face.height);
        // Reported only while most of the face is in view.
        if ((x1 - x0) * (y1 - y0) > 0.5 * face.width * face.height)
            out.faces.push_back({Rect{x0, y0, x1 - x0, y1 - y0}, 1, 90, 0});
    }
}

} // namespace capture
