#include "platform/image/internal/JpegBlocks.h"

#include <jerror.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace image::internal {

void configureJpegCompress(jpeg_compress_struct& info, int width, int height, bool gray, int quality) {
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = gray ? 1 : 4;
    info.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.dct_method = jpegCodedInBlocks(quality) ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&info, gray ? JCS_GRAYSCALE : JCS_YCbCr);
    if (!gray) {
        // 4:2:0.
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
}

namespace {

/// One pass over the picture in iMCU-row order, with the accurate DCT: what
/// the coder below reproduces.
bool codedInBlocks(const jpeg_compress_struct& info) {
    return info.dct_method == JDCT_ISLOW && !info.optimize_coding && !info.progressive_mode &&
           !info.arith_code && info.smoothing_factor == 0 && info.restart_interval == 0 &&
           info.restart_in_rows == 0 && info.num_components <= 3;
}

// The row loops below are plain arithmetic the compiler vectorises; an AVX2
// version is picked at load time where the processor has it (not in
// sanitizer builds, whose run-time library is not up when it is picked).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || !defined(__x86_64__)
#define JPEG_VECTOR_CLONES
#else
#define JPEG_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

// Rows of blocks held at once, and rows coded per parallel job (iMCU rows:
// 16 pixel rows of 4:2:0 colour, 8 of grey).
constexpr int kRing = 64;
constexpr int kStep = 16;

// ---- The arithmetic of libjpeg-turbo's accurate path -----------------------

/// Its division by a quantisation step: a multiply by a 16-bit reciprocal,
/// rounding to nearest, halves away from zero.
struct Divisor {
    std::uint32_t reciprocal = 1, correction = 0;
    int shift = 0;
};

Divisor divisorFor(std::uint32_t d) {
    int b = 0;
    while ((d >> (b + 1)) != 0)
        ++b;
    int r = 16 + b;
    std::uint32_t fq = (std::uint32_t(1) << r) / d;
    const std::uint32_t fr = (std::uint32_t(1) << r) % d;
    std::uint32_t c = d / 2;
    if (fr == 0) {
        fq >>= 1;
        --r;
    } else if (fr <= d / 2) {
        ++c;
    } else {
        ++fq;
    }
    return Divisor{fq, c, r - 16};
}

// The accurate integer DCT (Loeffler, Ligtenberg and Moschytz), 13-bit
// constants, two extra bits of precision between the passes; eight lanes at
// a time. Every sum fits 32 bits, as in libjpeg-turbo's vector code.
using Lanes = std::int32_t __attribute__((vector_size(32)));
constexpr int kConstBits = 13, kPass1Bits = 2;
constexpr std::int32_t F0_298 = 2446, F0_390 = 3196, F0_541 = 4433, F0_765 = 6270, F0_899 = 7373,
                       F1_175 = 9633, F1_501 = 12299, F1_847 = 15137, F1_961 = 16069, F2_053 = 16819,
                       F2_562 = 20995, F3_072 = 25172;

/// x / 2^N, rounded; a macro so that no vector crosses a function boundary.
#define DESCALE(x, n) (((x) + (1 << ((n)-1))) >> (n))

/// The one-dimensional transform of v[0 ... 7], lane by lane, in place:
/// v[k] becomes frequency k. The first pass keeps two more bits than the second.
template <bool First> [[gnu::always_inline]] inline void dct8(Lanes* v) {
    const Lanes tmp0 = v[0] + v[7], tmp7 = v[0] - v[7];
    const Lanes tmp1 = v[1] + v[6], tmp6 = v[1] - v[6];
    const Lanes tmp2 = v[2] + v[5], tmp5 = v[2] - v[5];
    const Lanes tmp3 = v[3] + v[4], tmp4 = v[3] - v[4];
    const Lanes tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
    const Lanes tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    constexpr int shift = First ? kConstBits - kPass1Bits : kConstBits + kPass1Bits;
    if constexpr (First) {
        v[0] = (tmp10 + tmp11) << kPass1Bits;
        v[4] = (tmp10 - tmp11) << kPass1Bits;
    } else {
        v[0] = DESCALE(tmp10 + tmp11, kPass1Bits);
        v[4] = DESCALE(tmp10 - tmp11, kPass1Bits);
    }
    const Lanes z1 = (tmp12 + tmp13) * F0_541;
    v[2] = DESCALE(z1 + tmp13 * F0_765, shift);
    v[6] = DESCALE(z1 - tmp12 * F1_847, shift);

    const Lanes z5 = (tmp4 + tmp6 + tmp5 + tmp7) * F1_175;
    const Lanes a = (tmp4 + tmp7) * -F0_899;
    const Lanes b = (tmp5 + tmp6) * -F2_562;
    const Lanes c = (tmp4 + tmp6) * -F1_961 + z5;
    const Lanes e = (tmp5 + tmp7) * -F0_390 + z5;
    v[7] = DESCALE(tmp4 * F0_298 + a + c, shift);
    v[5] = DESCALE(tmp5 * F2_053 + b + e, shift);
    v[3] = DESCALE(tmp6 * F3_072 + b + c, shift);
    v[1] = DESCALE(tmp7 * F1_501 + a + e, shift);
}
#undef DESCALE

/// A quantisation table as eight rows of lanes.
struct Quantizer {
    Lanes reciprocal[DCTSIZE], correction[DCTSIZE], shift[DCTSIZE];
};

Quantizer quantizerFor(const JQUANT_TBL& table) {
    Quantizer q{};
    for (int i = 0; i < DCTSIZE2; ++i) {
        // The DCT leaves its outputs eight times too large.
        const Divisor d = divisorFor(std::uint32_t(table.quantval[i]) << 3);
        q.reciprocal[i / DCTSIZE][i % DCTSIZE] = std::int32_t(d.reciprocal);
        q.correction[i / DCTSIZE][i % DCTSIZE] = std::int32_t(d.correction);
        q.shift[i / DCTSIZE][i % DCTSIZE] = d.shift + 16;
    }
    return q;
}

/// The block at column `x` of eight sample rows, transformed and quantised.
[[gnu::always_inline]] inline void codeBlock(const std::uint8_t* const* rows, int x, const Quantizer& q,
                                             JCOEF* out) {
    alignas(32) std::int32_t t[DCTSIZE2];
    // Across first: lane r of v[c] is sample (r, c).
    for (int r = 0; r < DCTSIZE; ++r)
        for (int c = 0; c < DCTSIZE; ++c)
            t[c * DCTSIZE + r] = int(rows[r][x + c]) - CENTERJSAMPLE;
    Lanes v[DCTSIZE];
    std::memcpy(v, t, sizeof t);
    dct8<true>(v);
    // Then down: lane k of w[r] is row r's frequency k.
    std::memcpy(t, v, sizeof t);
    alignas(32) std::int32_t u[DCTSIZE2];
    for (int k = 0; k < DCTSIZE; ++k)
        for (int r = 0; r < DCTSIZE; ++r)
            u[r * DCTSIZE + k] = t[k * DCTSIZE + r];
    std::memcpy(v, u, sizeof u);
    dct8<false>(v);
    for (int j = 0; j < DCTSIZE; ++j) {
        const Lanes negative = v[j] < 0;
        const Lanes magnitude = negative ? -v[j] : v[j];
        using Unsigned = std::uint32_t __attribute__((vector_size(32)));
        const Unsigned product =
            ((Unsigned)(magnitude + q.correction[j]) * (Unsigned)q.reciprocal[j]) >> (Unsigned)q.shift[j];
        const Lanes quotient = (Lanes)product;
        const Lanes value = negative ? -quotient : quotient;
        for (int k = 0; k < DCTSIZE; ++k)
            out[j * DCTSIZE + k] = static_cast<JCOEF>(value[k]);
    }
}

/// `count` blocks side by side along eight sample rows.
JPEG_VECTOR_CLONES void codeBlocks(const std::uint8_t* const* rows, int count, const Quantizer& q,
                                   JBLOCKROW out) {
    for (int b = 0; b < count; ++b)
        codeBlock(rows, b * DCTSIZE, q, out[b]);
}

// Full-range BT.601 in 16-bit fixed point, as libjpeg's conversion tables
// hold it; Cb and Cr round with one half less a little.
constexpr std::int32_t fix(double x) {
    return std::int32_t(x * 65536 + 0.5);
}
constexpr std::int32_t kYR = fix(0.29900), kYG = fix(0.58700), kYB = fix(0.11400);
constexpr std::int32_t kCbR = fix(0.16874), kCbG = fix(0.33126), kHalf = fix(0.5);
constexpr std::int32_t kCrG = fix(0.41869), kCrB = fix(0.08131);
constexpr std::int32_t kRound = 1 << 15, kChromaOffset = (128 << 16) + kRound - 1;

/// One row of BGRX pixels as Y, Cb and Cr, the last pixel repeated out to `padded`.
JPEG_VECTOR_CLONES void convertRow(const std::uint8_t* __restrict in, int width, int padded,
                                   std::uint8_t* __restrict y, std::uint8_t* __restrict cb,
                                   std::uint8_t* __restrict cr) {
    using Bytes = std::uint8_t __attribute__((vector_size(8)));
    int x = 0;
    // Eight pixels at a time, each a 32-bit lane.
    for (; x + 8 <= width; x += 8) {
        Lanes px;
        std::memcpy(&px, in + 4 * x, sizeof px);
        const Lanes b = px & 255, g = (px >> 8) & 255, r = (px >> 16) & 255;
        const Bytes Y = __builtin_convertvector((kYR * r + kYG * g + kYB * b + kRound) >> 16, Bytes);
        const Bytes Cb =
            __builtin_convertvector((kHalf * b - kCbR * r - kCbG * g + kChromaOffset) >> 16, Bytes);
        const Bytes Cr =
            __builtin_convertvector((kHalf * r - kCrG * g - kCrB * b + kChromaOffset) >> 16, Bytes);
        std::memcpy(y + x, &Y, 8);
        std::memcpy(cb + x, &Cb, 8);
        std::memcpy(cr + x, &Cr, 8);
    }
    for (; x < width; ++x) {
        const std::int32_t b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
        y[x] = std::uint8_t((kYR * r + kYG * g + kYB * b + kRound) >> 16);
        cb[x] = std::uint8_t((kHalf * b - kCbR * r - kCbG * g + kChromaOffset) >> 16);
        cr[x] = std::uint8_t((kHalf * r - kCrG * g - kCrB * b + kChromaOffset) >> 16);
    }
    std::fill(y + width, y + padded, y[width - 1]);
    std::fill(cb + width, cb + padded, cb[width - 1]);
    std::fill(cr + width, cr + padded, cr[width - 1]);
}

/// Two full rows averaged two by two, the rounding alternating 1, 2, 1, 2.
JPEG_VECTOR_CLONES void downsampleRow(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                                      int columns, std::uint8_t* __restrict out) {
    for (int x = 0; x < columns; ++x)
        out[x] = std::uint8_t((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 1 + (x & 1)) >> 2);
}

struct Component {
    int widthInBlocks = 0, heightInBlocks = 0, vSamp = 1;
    const Quantizer* quantizer = nullptr;
};

// ---- The coder: rows of blocks made ahead, taken in order by libjpeg --------

/// libjpeg's errors, which end the coding by a jump back.
struct Escape {
    jpeg_error_mgr manager; // first: libjpeg hands back a pointer to it
    std::jmp_buf escape;
};

struct Coder {
    const char* failure = nullptr; // set once no more rows come: why (guarded by mutex)

    const PixelView* pixels = nullptr;
    bool gray = false;
    const RowsArriving* rows = nullptr;
    int components = 0;
    int imcuRows = 0;  // rows of blocks (iMCU rows) in the picture
    int pixelRows = 0; // pixel rows per iMCU row
    std::array<Component, 3> component;
    std::array<Quantizer, 2> quantizers;
    std::array<jvirt_barray_ptr, 3> handles{};
    JBLOCKARRAY (*access)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;

    // The ring: for each slot and component, vSamp rows of blocks.
    std::unique_ptr<JBLOCK[]> blocks;
    std::vector<JBLOCKROW> rowPointers;
    std::array<std::size_t, 3> componentOffset{}; // in rowPointers, per slot
    std::size_t pointersPerSlot = 0;

    std::mutex mutex;
    std::condition_variable changed;
    int made = 0;  // rows of blocks [0, made) are in the ring
    int taken = 0; // libjpeg holds this row; the rows above it are free
    bool cancelled = false;

    JBLOCKARRAY slot(int component, int row) {
        return rowPointers.data() + std::size_t(row % kRing) * pointersPerSlot + componentOffset[component];
    }

    void makeRow(int row);
    void produce();
    void produceRows();
};

void Coder::makeRow(int row) {
    const PixelView& p = *pixels;
    const int width = p.width, height = p.height;
    const Component& luma = component[0];
    const int lumaColumns = luma.widthInBlocks * DCTSIZE;
    thread_local std::vector<std::uint8_t> scratch;
    const std::uint8_t* sampleRows[2 * DCTSIZE];
    if (gray) {
        scratch.resize(std::size_t(DCTSIZE) * lumaColumns);
        for (int i = 0; i < DCTSIZE; ++i) {
            const int y = std::min(row * DCTSIZE + i, height - 1);
            std::uint8_t* out = scratch.data() + std::size_t(i) * lumaColumns;
            std::copy_n(p.data + std::size_t(y) * p.bytesPerRow, width, out);
            std::fill(out + width, out + lumaColumns, out[width - 1]);
            sampleRows[i] = out;
        }
        codeBlocks(sampleRows, luma.widthInBlocks, *luma.quantizer, slot(0, row)[0]);
        return;
    }
    const Component& chroma = component[1];
    const int chromaColumns = chroma.widthInBlocks * DCTSIZE;
    const int full = 2 * chromaColumns; // the converted rows' padded width, at least lumaColumns
    const std::size_t lumaBytes = std::size_t(2 * DCTSIZE) * lumaColumns;
    const std::size_t chromaBytes = std::size_t(DCTSIZE) * chromaColumns;
    scratch.resize(lumaBytes + 2 * chromaBytes + 4 * std::size_t(full));
    std::uint8_t* lumaPlane = scratch.data();
    std::uint8_t* cbPlane = lumaPlane + lumaBytes;
    std::uint8_t* crPlane = cbPlane + chromaBytes;
    std::uint8_t* cbFull[2] = {crPlane + chromaBytes, crPlane + chromaBytes + full};
    std::uint8_t* crFull[2] = {cbFull[1] + full, cbFull[1] + 2 * full};
    thread_local std::vector<std::uint8_t> lumaFull;
    lumaFull.resize(std::size_t(full));
    // The last chroma row that has pixels of its own; those below repeat it.
    const int lastChromaRow = (height + 1) / 2 - 1;
    for (int i = 0; i < DCTSIZE; ++i) {
        const int chromaRow = row * DCTSIZE + i;
        std::uint8_t* cbOut = cbPlane + std::size_t(i) * chromaColumns;
        std::uint8_t* crOut = crPlane + std::size_t(i) * chromaColumns;
        const bool repeats = chromaRow > lastChromaRow;
        for (int k = 0; k < 2; ++k) {
            const int y = std::min(row * 2 * DCTSIZE + 2 * i + k, height - 1);
            std::uint8_t* lumaOut = lumaPlane + std::size_t(2 * i + k) * lumaColumns;
            convertRow(p.data + std::size_t(y) * p.bytesPerRow, width, full, lumaFull.data(), cbFull[k],
                       crFull[k]);
            std::copy_n(lumaFull.data(), lumaColumns, lumaOut);
            sampleRows[2 * i + k] = lumaOut;
        }
        if (repeats) {
            std::copy_n(cbOut - chromaColumns, chromaColumns, cbOut);
            std::copy_n(crOut - chromaColumns, chromaColumns, crOut);
        } else {
            downsampleRow(cbFull[0], cbFull[1], chromaColumns, cbOut);
            downsampleRow(crFull[0], crFull[1], chromaColumns, crOut);
        }
    }
    JBLOCKARRAY lumaTarget = slot(0, row);
    for (int by = 0; by < 2; ++by) {
        if (row * 2 + by >= luma.heightInBlocks) break; // libjpeg makes this row up itself
        codeBlocks(sampleRows + by * DCTSIZE, luma.widthInBlocks, *luma.quantizer, lumaTarget[by]);
    }
    for (int c = 1; c < 3; ++c) {
        const std::uint8_t* plane = c == 1 ? cbPlane : crPlane;
        const std::uint8_t* chromaRows[DCTSIZE];
        for (int i = 0; i < DCTSIZE; ++i)
            chromaRows[i] = plane + std::size_t(i) * chromaColumns;
        codeBlocks(chromaRows, chroma.widthInBlocks, *chroma.quantizer, slot(c, row)[0]);
    }
}

/// Runs body(i) for i in [begin, end) on the coder's threads.
void forEachRow(int begin, int end, const std::function<void(int)>& body) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer cannot see the pool's hand-overs.
    for (int i = begin; i < end; ++i)
        body(i);
#else
    static tbb::task_arena* const arena =
        new tbb::task_arena(int(std::max(1u, std::thread::hardware_concurrency())));
    arena->execute([&] { tbb::parallel_for(begin, end, [&](int i) { body(i); }); });
#endif
}

void Coder::produce() {
    try {
        produceRows();
    } catch (...) { // out of memory for the scratch rows
        std::lock_guard lock(mutex);
        failure = "JPEG encoding failed: out of memory";
        changed.notify_all();
    }
}

void Coder::produceRows() {
    for (int first = 0; first < imcuRows;) {
        const int end = std::min(imcuRows, first + kStep);
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return end <= taken + kRing || cancelled; });
            if (cancelled) return;
        }
        if (rows && !rows->waitForRows(std::min(pixels->height, end * pixelRows))) {
            std::lock_guard lock(mutex);
            failure = "the picture was not drawn to its end";
            changed.notify_all();
            return;
        }
        forEachRow(first, end, [&](int row) { makeRow(row); });
        std::lock_guard lock(mutex);
        made = end;
        changed.notify_all();
        first = end;
    }
}

[[noreturn]] void coderFailed(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Escape*>(info->err)->escape, 1);
}

void coderWarned(j_common_ptr info, int level) {
    if (level < 0) coderFailed(info);
}

/// libjpeg's reading of a row of blocks: waits until it is made, and frees
/// the rows above it for the next.
JBLOCKARRAY takeRow(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count,
                    boolean writable) {
    auto* coder = static_cast<Coder*>(info->client_data);
    int c = 0;
    while (c < coder->components && coder->handles[std::size_t(c)] != array)
        ++c;
    if (c == coder->components) return coder->access(info, array, start, count, writable);
    const int row = int(start) / coder->component[std::size_t(c)].vSamp;
    bool stopped = false;
    {
        std::unique_lock lock(coder->mutex);
        coder->taken = row;
        coder->changed.notify_all();
        coder->changed.wait(lock, [&] { return coder->made > row || coder->failure; });
        stopped = coder->made <= row;
    }
    if (stopped) coderFailed(info);
    return coder->slot(c, row);
}

} // namespace

bool encodeJpegBlocks(const PixelView& pixels, bool gray, int quality, const RowsArriving* rows,
                      unsigned char*& jpeg, unsigned long& size, std::string* error) {
    jpeg_compress_struct info;
    Escape escape;
    Coder coder;
    coder.pixels = &pixels;
    coder.gray = gray;
    coder.rows = rows;
    info.err = jpeg_std_error(&escape.manager);
    escape.manager.error_exit = coderFailed;
    escape.manager.emit_message = coderWarned;
    std::thread producer;
    auto stopProducer = [&] {
        {
            std::lock_guard lock(coder.mutex);
            coder.cancelled = true;
            coder.changed.notify_all();
        }
        if (producer.joinable()) producer.join();
    };
    if (setjmp(escape.escape)) {
        stopProducer();
        jpeg_destroy_compress(&info);
        if (error) *error = coder.failure ? coder.failure : "JPEG encoding failed";
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &jpeg, &size);
    configureJpegCompress(info, pixels.width, pixels.height, gray, quality);
    if (!codedInBlocks(info)) ERREXIT(&info, JERR_NOT_COMPILED);
    coder.components = info.num_components;
    // Handles only: libjpeg reads the blocks through takeRow, from the ring.
    for (int c = 0; c < coder.components; ++c)
        coder.handles[std::size_t(c)] =
            info.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, TRUE, 1, 1, 1);
    jpeg_write_coefficients(&info, coder.handles.data());

    // The layout libjpeg has worked out for the picture.
    coder.imcuRows = int(info.total_iMCU_rows);
    coder.pixelRows = info.max_v_samp_factor * DCTSIZE;
    for (int t = 0; t < 2; ++t)
        if (const JQUANT_TBL* table = info.quant_tbl_ptrs[t])
            coder.quantizers[std::size_t(t)] = quantizerFor(*table);
    std::size_t blocksPerSlot = 0;
    for (int c = 0; c < coder.components; ++c) {
        const jpeg_component_info& ci = info.comp_info[c];
        Component& k = coder.component[std::size_t(c)];
        k.widthInBlocks = int(ci.width_in_blocks);
        k.heightInBlocks = int(ci.height_in_blocks);
        k.vSamp = ci.v_samp_factor;
        k.quantizer = &coder.quantizers[std::size_t(std::clamp(ci.quant_tbl_no, 0, 1))];
        coder.componentOffset[std::size_t(c)] = coder.pointersPerSlot;
        coder.pointersPerSlot += std::size_t(k.vSamp);
        blocksPerSlot += std::size_t(k.vSamp) * std::size_t(k.widthInBlocks);
    }
    coder.blocks.reset(new JBLOCK[blocksPerSlot * kRing]);
    coder.rowPointers.resize(coder.pointersPerSlot * kRing);
    JBLOCK* next = coder.blocks.get();
    for (int s = 0; s < kRing; ++s)
        for (int c = 0; c < coder.components; ++c) {
            const Component& k = coder.component[std::size_t(c)];
            for (int r = 0; r < k.vSamp; ++r, next += k.widthInBlocks)
                coder.rowPointers[std::size_t(s) * coder.pointersPerSlot +
                                  coder.componentOffset[std::size_t(c)] + std::size_t(r)] = next;
        }

    coder.access = info.mem->access_virt_barray;
    info.mem->access_virt_barray = takeRow;
    info.client_data = &coder;
    try {
        producer = std::thread([&coder] { coder.produce(); });
    } catch (const std::system_error&) {
        jpeg_destroy_compress(&info);
        if (error) *error = "cannot start the JPEG encoder's thread";
        return false;
    }
    jpeg_finish_compress(&info);
    stopProducer();
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace image::internal
