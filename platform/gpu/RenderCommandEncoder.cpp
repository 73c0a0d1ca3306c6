/*
 * Collects draws while encoding and rasterises them on the CPU when the appended work runs. The
 * setters hold the current bindings, drawPrimitives snapshots them into a draw, and endEncoding
 * checks the formats and appends one closure that owns what it needs. That closure runs the vertex
 * functions, turns triangles into sorted corners and varying planes, then splits the target into
 * bands of rows. Each band clears and draws just its own rows, taking the draws in order, so a
 * later draw lands on top of an earlier one.
 */
#include "platform/gpu/RenderCommandEncoder.h"

#include "platform/gpu/CommandBuffer.h"
#include "platform/gpu/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>

namespace gpu {

namespace {

/// One triangle in target pixels, its vertices sorted by y, with the planes
/// of its varyings.
struct Triangle {
    double x[3];
    double y[3];
    // varying k at pixel position (px, py) = a[k] * px + b[k] * py + c[k]
    float a[4];
    float b[4];
    float c[4];
};

// Maps three vertices to target pixels and fits a plane through each varying. Gives nothing for a
// triangle with a non-finite position or almost no area, so the division by det below is never by
// zero. Both windings are accepted, since only the size of det is tested.
std::optional<Triangle> setUp(const VertexOut& p0, const VertexOut& p1, const VertexOut& p2, int width,
                              int height) {
    const VertexOut* v[3] = {&p0, &p1, &p2};
    double sx[3];
    double sy[3];
    for (int i = 0; i < 3; ++i) {
        // A zero w is taken as 1 to avoid dividing by zero.
        const double w = v[i]->position[3] != 0 ? v[i]->position[3] : 1.0;
        const double nx = v[i]->position[0] / w;
        const double ny = v[i]->position[1] / w;
        if (!std::isfinite(nx) || !std::isfinite(ny)) return std::nullopt;
        sx[i] = (nx + 1.0) * 0.5 * width;
        // The y axis flips here: ny = 1 lands on the top edge, row 0, and ny = -1 on the bottom
        // edge at height.
        sy[i] = (1.0 - ny) * 0.5 * height;
    }
    // Twice the signed area of the triangle in pixels.
    const double det = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::abs(det) < 1e-12) return std::nullopt;
    Triangle t;
    for (int k = 0; k < 4; ++k) {
        const double v0 = v[0]->varyings[k], v1 = v[1]->varyings[k], v2 = v[2]->varyings[k];
        // Solves the plane from the differences along two edges. With corners (0,0), (4,0), (0,4)
        // and values 0, 1, 0, det is 16, a is 4 / 16 = 0.25 and b is 0, so the value grows by a
        // quarter per column.
        const double a = ((v1 - v0) * (sy[2] - sy[0]) - (v2 - v0) * (sy[1] - sy[0])) / det;
        const double b = ((sx[1] - sx[0]) * (v2 - v0) - (sx[2] - sx[0]) * (v1 - v0)) / det;
        t.a[k] = float(a);
        t.b[k] = float(b);
        t.c[k] = float(v0 - a * sx[0] - b * sy[0]);
    }
    // Sorting may come after the planes because they depend on position alone, not on vertex
    // order. spansOf relies on y[0] <= y[1] <= y[2].
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3,
              [&](int l, int r) { return sy[l] < sy[r] || (sy[l] == sy[r] && sx[l] < sx[r]); });
    for (int i = 0; i < 3; ++i) {
        t.x[i] = sx[order[i]];
        t.y[i] = sy[order[i]];
    }
    return t;
}

// The x at which the edge from a to b crosses the height y. The edge must not be horizontal, or
// this divides by zero.
double edgeX(double xa, double ya, double xb, double yb, double y) {
    return xa + (y - ya) * (xb - xa) / (yb - ya);
}

/// The spans of `t` on the target rows [y0, y1), in row order.
void spansOf(const Triangle& t, const cv::Mat& target, int y0, int y1, std::vector<FragmentSpan>& spans) {
    // A row counts when its centre lies in [y[0], y[2]). For y from 1.5 to 3.5 the rows are 1 and
    // 2: centre 1.5 is in, centre 3.5 is left to the triangle below.
    const int firstRow = std::max(y0, int(std::ceil(t.y[0] - 0.5)));
    const int endRow = std::min(y1, int(std::ceil(t.y[2] - 0.5)));
    const int width = target.cols;
    for (int j = firstRow; j < endRow; ++j) {
        const double yc = j + 0.5;
        const double xLong = edgeX(t.x[0], t.y[0], t.x[2], t.y[2], yc);
        // A flat top or bottom never reaches edgeX with its horizontal edge: if y[0] equals y[1],
        // no centre is above y[1]; if y[1] equals y[2], every centre is.
        const double xShort = yc < t.y[1] ? edgeX(t.x[0], t.y[0], t.x[1], t.y[1], yc)
                                          : edgeX(t.x[1], t.y[1], t.x[2], t.y[2], yc);
        const double xl = std::min(xLong, xShort);
        const double xr = std::max(xLong, xShort);
        // The same half-open rule as for rows, applied to columns and clipped to the target; a row
        // that holds no pixel centre gets no span.
        const int i0 = std::max(0, int(std::ceil(xl - 0.5)));
        const int i1 = std::min(width, int(std::ceil(xr - 0.5)));
        if (i1 <= i0) continue;
        FragmentSpan span;
        // Four bytes per texel holds because endEncoding refuses targets other than bgra8Unorm.
        span.destination = const_cast<std::uint8_t*>(target.ptr(j)) + std::size_t(i0) * 4;
        span.x = i0;
        span.y = j;
        span.count = i1 - i0;
        span.end = span.count;
        // Varyings are taken at the centre of the first pixel; one column to the right adds a[k],
        // which is why step is just that.
        const float px = float(i0) + 0.5f;
        const float py = float(yc);
        for (int k = 0; k < 4; ++k) {
            span.varyings[k] = t.a[k] * px + t.b[k] * py + t.c[k];
            span.step[k] = t.a[k];
        }
        spans.push_back(span);
    }
}

// Target columns per piece: a band's rows draw one piece each before the
// next, which keeps a rotated quad's texture reads within a few pages. A
// fragment that takes blocks shares the work of a block's rows, so its
// pieces can be wider: fewer calls, each row's setup spread over more pixels.
constexpr int pieceWidth = 64;
constexpr int blockPieceWidth = 128;

/// How a draw's fragment function is called.
struct FragmentCalls {
    const FragmentBody* span = nullptr;
    /// Null unless the fragment takes a block of pieces per call.
    const FragmentBlockBody* block = nullptr;
    bool pieces = false;
};

/// Draws `t` on the rows [y0, y1); with `covered`, adds the runs it drew
/// (row, first column, end column).
void rasterize(const Triangle& t, const FragmentCalls& fragment, const FragmentArguments& args,
               const cv::Mat& target, int y0, int y1, std::vector<std::array<int, 3>>* covered) {
    // Kept per thread so their memory is reused from triangle to triangle; both are cleared before
    // they are filled.
    thread_local std::vector<FragmentSpan> spans;
    thread_local std::vector<FragmentSpan> block;
    spans.clear();
    spansOf(t, target, y0, y1, spans);
    if (covered)
        for (const auto& span : spans)
            covered->push_back({span.y, span.x, span.x + span.count});
    if (!fragment.pieces) {
        for (const auto& span : spans)
            (*fragment.span)(args, span);
        return;
    }
    const int width = fragment.block ? blockPieceWidth : pieceWidth;
    for (int c0 = 0; c0 < target.cols; c0 += width) {
        block.clear();
        // Each span is copied, as begin and end are rewritten for every column range while x,
        // count and varyings keep describing the whole row.
        for (auto span : spans) {
            // begin and end count from span.x. A span at x = 50 with 100 pixels, cut at width 64,
            // gives the pieces 0-14, 14-78 and 78-100.
            span.begin = std::max(0, c0 - span.x);
            span.end = std::min(span.count, c0 + width - span.x);
            if (span.begin >= span.end) continue;
            if (fragment.block)
                block.push_back(span);
            else
                (*fragment.span)(args, span);
        }
        // One call takes the pieces of one column range in row order; ranges the triangle misses
        // make no call.
        if (!block.empty()) (*fragment.block)(args, std::span<const FragmentSpan>(block));
    }
}

// Channels are clamped to 0...1 and rounded, so 0.5 becomes 128. Copying the bytes into the word
// keeps B, G, R, A order in memory on either byte order.
std::uint32_t clearWord(const ClearColor& color) {
    auto channel = [](double v) { return std::uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    const std::uint8_t bgra[4] = {channel(color.blue), channel(color.green), channel(color.red),
                                  channel(color.alpha)};
    std::uint32_t word;
    std::memcpy(&word, bgra, 4);
    return word;
}

void clearRun(const cv::Mat& target, int y, int x0, int x1, std::uint32_t word) {
    // Empty and backward ranges are normal input: clearUncovered passes them when runs touch or
    // overlap.
    if (x1 <= x0) return;
    auto* row = reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(target.ptr(y)));
    if (word == 0)
        std::memset(row + x0, 0, std::size_t(x1 - x0) * 4);
    else
        std::fill(row + x0, row + x1, word);
}

/// Clears what the runs (row, first column, end column) of the rows
/// [y0, y1) leave uncovered.
void clearUncovered(const cv::Mat& target, int y0, int y1, std::uint32_t word,
                    std::vector<std::array<int, 3>>& covered) {
    // Sorted by row, then first column, so one pass with a single index serves all rows. This
    // needs each run's row to be within [y0, y1), which spansOf ensures by clipping.
    std::sort(covered.begin(), covered.end());
    std::size_t i = 0;
    for (int y = y0; y < y1; ++y) {
        int x = 0;
        for (; i < covered.size() && covered[i][0] == y; ++i) {
            clearRun(target, y, x, covered[i][1], word);
            // The maximum stops a run nested in an earlier one from moving x back. With runs 10-20
            // and 15-30 on a row of 40, just 0-10 and 30-40 are cleared.
            x = std::max(x, covered[i][2]);
        }
        clearRun(target, y, x, target.cols, word);
    }
}

} // namespace

// An index out of range is ignored without an error. The offset is stored as given and checked
// against the buffer at each draw.
void RenderCommandEncoder::setVertexBuffer(BufferPtr buffer, std::size_t offset, std::size_t index) {
    if (index >= vertexBuffers_.size()) return;
    vertexBuffers_[index] = std::move(buffer);
    vertexOffsets_[index] = offset;
}

void RenderCommandEncoder::setFragmentTexture(TexturePtr texture, std::size_t index) {
    if (index < fragmentTextures_.size()) fragmentTextures_[index] = std::move(texture);
}

void RenderCommandEncoder::drawPrimitives(PrimitiveType type, std::size_t vertexStart,
                                          std::size_t vertexCount, std::size_t instanceCount) {
    if (ended_ || instanceCount == 0 || vertexCount == 0) return;
    if (!pipeline_) {
        commandBuffer_->recordError("draw without a render pipeline");
        return;
    }
    if (type != PrimitiveType::triangle && type != PrimitiveType::triangleStrip) {
        commandBuffer_->recordError("only triangles and triangle strips are drawn");
        return;
    }
    for (std::size_t i = 0; i < vertexBuffers_.size(); ++i) {
        // An offset equal to the length passes and binds zero bytes; a larger one would make the
        // unsigned length minus offset wrap when the pass runs.
        if (vertexBuffers_[i] && vertexOffsets_[i] > vertexBuffers_[i]->length()) {
            commandBuffer_->recordError("vertex buffer offset past the buffer's end");
            return;
        }
    }
    // Bindings are copied, so later setter calls leave this draw alone. The buffers themselves are
    // shared: their bytes are read when the pass runs, not here.
    Draw d;
    d.pipeline = pipeline_;
    d.type = type;
    d.vertexStart = vertexStart;
    d.vertexCount = vertexCount;
    d.vertexBuffers = vertexBuffers_;
    d.vertexOffsets = vertexOffsets_;
    d.fragmentTextures = fragmentTextures_;
    draws_.push_back(std::move(d));
}

// Closes the encoder once; repeated calls do nothing. The command buffer is told of the end before
// the checks, so a refused pass still counts as ended. Any format mismatch drops the whole pass,
// its clear included.
void RenderCommandEncoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    commandBuffer_->encoderEnded();
    const auto& attachment = descriptor_.colorAttachments[0];
    if (attachment.texture->pixelFormat() != PixelFormat::bgra8Unorm) {
        commandBuffer_->recordError("render target must be BGRA8Unorm");
        return;
    }
    for (const auto& d : draws_) {
        if (d.pipeline->colorPixelFormat() != attachment.texture->pixelFormat()) {
            commandBuffer_->recordError("render pipeline colour format differs from the target's");
            return;
        }
    }
    // The closure holds its own copy of the attachment and takes over the draws, which keeps
    // textures, buffers and pipelines alive after the encoder is gone.
    commandBuffer_->append([attachment, draws = std::move(draws_)] {
        // Stays mapped until all bands are done, as they write through this matrix.
        Texture::Mapping targetMapping(*attachment.texture);
        const cv::Mat& target = targetMapping.mat();
        if (target.empty()) return;

        struct Prepared {
            std::vector<Triangle> triangles;
            FragmentArguments args;
            // Held beside the arguments so that the textures stay mapped while fragments read
            // them.
            std::array<std::optional<Texture::Mapping>, maximumTextureBindings> mappings;
            FragmentCalls fragment;
            bool overwrites = false;
        };
        // Sized once up front: a Mapping can be neither copied nor moved, so these elements could
        // not be relocated by a growing vector.
        std::vector<Prepared> prepared(draws.size());
        for (std::size_t n = 0; n < draws.size(); ++n) {
            const Draw& d = draws[n];
            Prepared& p = prepared[n];
            VertexArguments vargs;
            for (std::size_t i = 0; i < d.vertexBuffers.size(); ++i) {
                if (!d.vertexBuffers[i]) continue;
                vargs.buffers[i] = BufferBinding{
                    static_cast<const std::uint8_t*>(d.vertexBuffers[i]->contents()) + d.vertexOffsets[i],
                    d.vertexBuffers[i]->length() - d.vertexOffsets[i]};
            }
            std::vector<VertexOut> vertices(d.vertexCount);
            const auto& vertex = d.pipeline->vertexFunction()->vertex();
            for (std::size_t i = 0; i < d.vertexCount; ++i)
                vertices[i] = vertex(vargs, std::uint32_t(d.vertexStart + i));
            const bool strip = d.type == PrimitiveType::triangleStrip;
            // A strip of 5 vertices makes 3 triangles, each starting one vertex later; a list of 5
            // makes 1 and ignores the last two vertices.
            const std::size_t count =
                strip ? (d.vertexCount >= 3 ? d.vertexCount - 2 : 0) : d.vertexCount / 3;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t b = strip ? i : i * 3;
                if (auto t = setUp(vertices[b], vertices[b + 1], vertices[b + 2], target.cols, target.rows))
                    p.triangles.push_back(*t);
            }
            for (std::size_t i = 0; i < d.fragmentTextures.size(); ++i) {
                if (!d.fragmentTextures[i]) continue;
                p.mappings[i].emplace(*d.fragmentTextures[i]);
                p.args.textures[i] = p.mappings[i]->mat();
            }
            const Function& f = *d.pipeline->fragmentFunction();
            // These point into the function object, which the draw's pipeline keeps alive for the
            // whole closure.
            p.fragment.span = &f.fragment();
            p.fragment.block = f.fragmentBlock() ? &f.fragmentBlock() : nullptr;
            p.fragment.pieces = f.takesPieces();
            p.overwrites = f.overwritesTarget();
        }

        // Fragments that overwrite what they draw need the clear only where
        // nothing is drawn.
        const bool clears = attachment.loadAction == LoadAction::clear;
        // With no draws this is true as well, and clearUncovered then finds no runs and clears
        // every row in full. One draw that does not overwrite forces the full clear first, for all
        // draws.
        const bool clearsAround = clears && std::all_of(prepared.begin(), prepared.end(),
                                                        [](const Prepared& p) { return p.overwrites; });
        const std::uint32_t word = clearWord(attachment.clearColor);
        parallelRows(target.rows, [&](int y0, int y1) {
            thread_local std::vector<std::array<int, 3>> covered;
            // A thread may serve several bands, so runs left from an earlier one must go.
            covered.clear();
            if (clears && !clearsAround)
                for (int y = y0; y < y1; ++y)
                    clearRun(target, y, 0, target.cols, word);
            for (const auto& p : prepared)
                for (const auto& t : p.triangles)
                    rasterize(t, p.fragment, p.args, target, y0, y1, clearsAround ? &covered : nullptr);
            // Comes after the drawing because the runs are known only then.
            if (clearsAround) clearUncovered(target, y0, y1, word, covered);
        });
    });
}

} // namespace gpu
