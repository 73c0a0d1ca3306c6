/*
 * Follows objects from frame to frame by template matching on a grey picture. perform() turns the
 * image into one grey plane and gives it to performOne() for one request after another. The first
 * request with an identifier stores a reduced cut-out of the box as a Tracker; later ones search
 * around the last box, move it to the best match and report the score as confidence. Observations
 * are normalised with y upwards, trackers work in pixels with y downwards, and toPixels() and
 * toNormalized() convert between them.
 */
#include "platform/vision/SequenceRequestHandler.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace vision {

namespace {

/// Where between the best score and its neighbours the true peak lies
/// (a parabola through the three), in -0.5 ... 0.5.
double refine(float left, float centre, float right) {
    // Negative at a peak. Scores 0.80, 0.90, 0.86 give -0.14, and 0.5 * (0.80 - 0.86) / -0.14 is
    // about 0.21: the peak lies towards the higher neighbour.
    const double denominator = double(left) - 2.0 * centre + right;
    // Three scores on a line have no peak to place; written as a negation so that NaN ends here
    // too.
    if (!(std::abs(denominator) > 1e-9)) return 0;
    return std::clamp(0.5 * (double(left) - right) / denominator, -0.5, 0.5);
}

/// The template's longer side at each level, in reduced pixels.
int templateSide(RequestTrackingLevel level) {
    return level == RequestTrackingLevel::fast ? 24 : 48;
}

struct PixelBox {
    double x = 0, y = 0, w = 0, h = 0; // top-left origin, full-size pixels
};

PixelBox toPixels(const NormalizedRect& r, int width, int height) {
    // The box's top edge in the image is its upper y turned round: y 0.2 and height 0.3 in 1000
    // rows give (1 - 0.5) * 1000 = 500.
    return {r.x * width, (1.0 - r.y - r.height) * height, r.width * width, r.height * height};
}

NormalizedRect toNormalized(const PixelBox& b, int width, int height) {
    return {b.x / width, 1.0 - (b.y + b.h) / height, b.w / width, b.h / height};
}

/// Moves the box inside the image (keeping its size where it fits).
PixelBox keepInside(PixelBox b, int width, int height) {
    // The size is cut first: otherwise width - b.w could be negative and std::clamp would get its
    // limits in the wrong order.
    b.w = std::min(b.w, double(width));
    b.h = std::min(b.h, double(height));
    b.x = std::clamp(b.x, 0.0, width - b.w);
    b.y = std::clamp(b.y, 0.0, height - b.h);
    return b;
}

// The whole pixels that cover the box, at least one each way: x 10.4 with width 5.2 gives columns
// 10 to 16, so 6 wide.
cv::Rect integral(const PixelBox& b) {
    const int x0 = int(std::floor(b.x));
    const int y0 = int(std::floor(b.y));
    const int x1 = int(std::ceil(b.x + b.w));
    const int y1 = int(std::ceil(b.y + b.h));
    return {x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
}

} // namespace

// What is remembered of one object. The box is in full-size pixels and holds for the stored frame
// size alone; the appearance is kept at `scale`, and later frames are reduced by the same factor
// to be comparable. The other matrices are working space, kept to save allocations.
struct SequenceRequestHandler::Tracker {
    int frameWidth = 0;
    int frameHeight = 0;
    double scale = 1;
    PixelBox box;
    cv::Mat appearance; // CV_32F template at the reduced scale
    cv::Mat window;
    cv::Mat window32;
    cv::Mat score;
    cv::Mat patch;
};

SequenceRequestHandler::SequenceRequestHandler() = default;
// Defined here, where Tracker is complete, as the map's unique_ptr needs it to delete one.
SequenceRequestHandler::~SequenceRequestHandler() = default;

std::optional<VisionError> SequenceRequestHandler::perform(const std::vector<TrackObjectRequestPtr>& requests,
                                                           const std::shared_ptr<media::PixelBuffer>& image) {
    std::optional<VisionError> first;
    // For errors of the image itself: no request runs, yet the old results are cleared and the
    // completions hear the error.
    auto failAll = [&](VisionError error) {
        for (const auto& r : requests) {
            if (!r) continue;
            r->results_.clear();
            if (r->completion_) r->completion_(*r, error);
        }
        return error;
    };
    if (!image) return failAll({VisionErrorCode::invalidImage, "The image is missing."});
    const auto format = image->pixelFormat();
    const bool luma = media::isBiPlanarYCbCr(format) || format == media::PixelFormat::oneComponent8;
    if (!luma && format != media::PixelFormat::bgra32)
        return failAll({VisionErrorCode::invalidImage,
                        "The pixel format " + media::fourCCString(format) + " cannot be tracked on."});

    // Held until perform() returns, completions included, because the grey picture may refer to
    // the buffer's own memory.
    media::PixelBufferLock lock(*image, media::LockFlags::readOnly);
    cv::Mat gray = image->planeMat(0);
    if (gray.empty()) return failAll({VisionErrorCode::invalidImage, "The image cannot be read."});
    if (!luma) {
        cv::cvtColor(gray, grayScratch_, cv::COLOR_BGRA2GRAY);
        gray = grayScratch_;
    }
    for (const auto& r : requests) {
        if (!r) continue;
        auto error = performOne(*r, gray);
        // One failed request does not stop those after it; the return value keeps the first error,
        // and a completion gets its own.
        if (error && !first) first = error;
        if (r->completion_) r->completion_(*r, error);
    }
    return first;
}

std::optional<VisionError> SequenceRequestHandler::performOne(TrackObjectRequest& request,
                                                              const cv::Mat& gray) {
    request.results_.clear();
    const auto& input = request.input_;
    if (!input) return VisionError{VisionErrorCode::invalidArgument, "The request has no input observation."};
    const int W = gray.cols;
    const int H = gray.rows;

    auto found = trackers_.find(input->uuid());
    // The stored box is in pixels of the old size and the template has its scale, so neither fits
    // the new frame.
    if (found != trackers_.end() && (found->second->frameWidth != W || found->second->frameHeight != H)) {
        // The frames changed size: start over from the box the caller holds.
        trackers_.erase(found);
        found = trackers_.end();
    }

    if (found == trackers_.end()) {
        const NormalizedRect r = input->boundingBox();
        // NaN is not <= 0, so the size test below would let it pass; hence the separate test for
        // finite numbers.
        if (!(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
              std::isfinite(r.height)) ||
            r.width <= 0 || r.height <= 0)
            return VisionError{VisionErrorCode::invalidArgument, "The input observation's box is empty."};
        PixelBox box = toPixels(r, W, H);
        // The part of the box inside the image is what can be followed.
        const double x0 = std::max(0.0, box.x), y0 = std::max(0.0, box.y);
        const double x1 = std::min(double(W), box.x + box.w), y1 = std::min(double(H), box.y + box.h);
        if (x1 - x0 < 4 || y1 - y0 < 4)
            return VisionError{VisionErrorCode::invalidArgument,
                               "The input observation's box lies outside the image or is too small."};
        // Tested for new objects alone: those already followed go on when the handler is full.
        if (trackers_.size() >= maximumTrackers)
            return VisionError{VisionErrorCode::tooManyTrackers, "Too many objects are being tracked."};
        box = {x0, y0, x1 - x0, y1 - y0};
        auto t = std::make_unique<Tracker>();
        t->frameWidth = W;
        t->frameHeight = H;
        t->box = box;
        const double longSide = std::max(box.w, box.h);
        const double shortSide = std::min(box.w, box.h);
        // Reduces the longer side to the level's size, then keeps the shorter side at 6 pixels or
        // more, without enlarging. At 48, a box of 480 by 40 gets 0.1, raised to 6 / 40 = 0.15: a
        // template of 72 by 6.
        t->scale = std::min(1.0, templateSide(request.level_) / longSide);
        t->scale = std::min(1.0, std::max(t->scale, 6.0 / shortSide));
        const cv::Rect roi = integral(box) & cv::Rect(0, 0, W, H);
        const cv::Size size(std::max(1, int(std::lround(roi.width * t->scale))),
                            std::max(1, int(std::lround(roi.height * t->scale))));
        cv::resize(gray(roi), t->patch, size, 0, 0, cv::INTER_AREA);
        t->patch.convertTo(t->appearance, CV_32F);
        // Nothing is searched on the first frame: the result is the given box, cut to the image,
        // with confidence 1.
        request.results_.push_back(
            DetectedObjectObservation::continuing(*input, toNormalized(box, W, H), 1.0f));
        if (!request.lastFrame_) trackers_[input->uuid()] = std::move(t);
        return std::nullopt;
    }

    Tracker& t = *found->second;
    // How far the object may move between two frames and still be found: a box of 200 by 100 is
    // searched 200 * 0.75 + 8 = 158 pixels beyond its edges.
    const double margin = std::max(t.box.w, t.box.h) * 0.75 + 8;
    PixelBox search{t.box.x - margin, t.box.y - margin, t.box.w + 2 * margin, t.box.h + 2 * margin};
    const cv::Rect window = integral(search) & cv::Rect(0, 0, W, H);
    const cv::Size windowSize(std::max(1, int(std::lround(window.width * t.scale))),
                              std::max(1, int(std::lround(window.height * t.scale))));
    cv::resize(gray(window), t.window, windowSize, 0, 0, cv::INTER_AREA);
    t.window.convertTo(t.window32, CV_32F);

    float confidence = 0;
    // matchTemplate needs a picture no smaller than the template; otherwise the box stays where it
    // was, with confidence 0.
    if (t.window32.cols >= t.appearance.cols && t.window32.rows >= t.appearance.rows) {
        cv::Scalar mean, deviation;
        cv::meanStdDev(t.appearance, mean, deviation);
        cv::Point best;
        double dx = 0, dy = 0;
        // Normalised correlation divides by the template's variation, which says little when the
        // grey levels hardly differ.
        if (deviation[0] >= 2.0) {
            cv::matchTemplate(t.window32, t.appearance, t.score, cv::TM_CCOEFF_NORMED);
            double maxValue = 0;
            cv::minMaxLoc(t.score, nullptr, &maxValue, nullptr, &best);
            confidence = std::isfinite(maxValue) ? float(std::clamp(maxValue, 0.0, 1.0)) : 0.f;
            // The reduced picture is coarse; the peak's shape places it between pixels.
            const cv::Mat& s = t.score;
            // A peak at the border of the score map lacks a neighbour on one side and keeps its
            // whole-pixel place.
            if (best.x > 0 && best.x + 1 < s.cols)
                dx = refine(s.at<float>(best.y, best.x - 1), s.at<float>(best),
                            s.at<float>(best.y, best.x + 1));
            if (best.y > 0 && best.y + 1 < s.rows)
                dy = refine(s.at<float>(best.y - 1, best.x), s.at<float>(best),
                            s.at<float>(best.y + 1, best.x));
        } else {
            // A flat look has no correlation to speak of: compare levels instead.
            cv::matchTemplate(t.window32, t.appearance, t.score, cv::TM_SQDIFF);
            double minValue = 0;
            cv::minMaxLoc(t.score, &minValue, nullptr, &best, nullptr);
            // The score is a sum of squares over the template; its root mean square is in grey
            // levels. A difference of 16 gives 1 - 16 / 64 = 0.75.
            const double rms = std::sqrt(std::max(0.0, minValue) / double(t.appearance.total()));
            confidence = float(std::clamp(1.0 - rms / 64.0, 0.0, 1.0));
        }
        // The match is the template's top-left corner inside the reduced window. Window at 100,
        // match 12 + 0.2 and scale 0.25 give 100 + 48.8 = 148.8. The box's size is not searched
        // for.
        t.box.x = window.x + (best.x + dx) / t.scale;
        t.box.y = window.y + (best.y + dy) / t.scale;
        t.box = keepInside(t.box, W, H);
        if (confidence > 0.8f) {
            // Follow slow changes of the object's look.
            t.window32(cv::Rect(best, t.appearance.size())).copyTo(t.patch);
            // A good match is blended in, so a poor one (something passing in front) does not
            // replace the look. After ten such frames about 0.85^10 = 20 % of the first template
            // is left.
            cv::addWeighted(t.appearance, 0.85, t.patch, 0.15, 0, t.appearance);
        }
    }
    // A poor match is a result, not an error: the caller judges it by its confidence.
    request.results_.push_back(
        DetectedObjectObservation::continuing(*input, toNormalized(t.box, W, H), confidence));
    // `t` refers into the map, so the tracker goes after its last use.
    if (request.lastFrame_) trackers_.erase(found);
    return std::nullopt;
}

} // namespace vision
