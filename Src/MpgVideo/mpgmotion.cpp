// Macroblock reconstruction of frame pictures: intra store, frame, field and
// dual-prime prediction with half-sample averaging, residual addition. No
// failure paths: every prediction is clamped to the coded picture area.
//
// Predictions are written straight into the current frame (never a
// reference): the first direction is stored, the second averaged into it as
// (a + b + 1) >> 1, then the residual of each coded block is added with
// clamping, which equals averaging in separate buffers first.
#include "mpgmotion.h"

#include <type_traits>

#include "mviddec.h"
#include "xlib.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define LM_HAVE_SSE2_KERNELS 1
#endif

namespace {

inline uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <int W, int HX, int HY, int AVG>
void PredictPlain(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            int32_t p;
            if (HX && HY)
                p = (src[c] + src[c + 1] + src[c + sp] + src[c + sp + 1] + 2) >> 2;
            else if (HX)
                p = (src[c] + src[c + 1] + 1) >> 1;
            else if (HY)
                p = (src[c] + src[c + sp] + 1) >> 1;
            else
                p = src[c];
            if (AVG)
                p = (dst[c] + p + 1) >> 1;
            dst[c] = static_cast<uint8_t>(p);
        }
        src += sp;
        dst += dp;
    }
}

void AddResidualPlain(uint8_t* dst, int32_t dp, const int16_t* residual) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, residual += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp255(dst[c] + residual[c]);
}

void PutIntraPlain(uint8_t* dst, int32_t dp, const int16_t* samples) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, samples += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp255(samples[c]);
}

template <template <int, int, int, int> class K> struct KernelTable {
    static MotionKernels Make(AddResidualFn add, PutIntraFn put) {
        MotionKernels k = {};
        k.predict[0][0][0] = K<8, 0, 0, 0>::Run;
        k.predict[0][1][0] = K<8, 0, 1, 0>::Run;
        k.predict[0][2][0] = K<8, 1, 0, 0>::Run;
        k.predict[0][3][0] = K<8, 1, 1, 0>::Run;
        k.predict[0][0][1] = K<8, 0, 0, 1>::Run;
        k.predict[0][1][1] = K<8, 0, 1, 1>::Run;
        k.predict[0][2][1] = K<8, 1, 0, 1>::Run;
        k.predict[0][3][1] = K<8, 1, 1, 1>::Run;
        k.predict[1][0][0] = K<16, 0, 0, 0>::Run;
        k.predict[1][1][0] = K<16, 0, 1, 0>::Run;
        k.predict[1][2][0] = K<16, 1, 0, 0>::Run;
        k.predict[1][3][0] = K<16, 1, 1, 0>::Run;
        k.predict[1][0][1] = K<16, 0, 0, 1>::Run;
        k.predict[1][1][1] = K<16, 0, 1, 1>::Run;
        k.predict[1][2][1] = K<16, 1, 0, 1>::Run;
        k.predict[1][3][1] = K<16, 1, 1, 1>::Run;
        k.addResidual = add;
        k.putIntra = put;
        return k;
    }
};

template <int W, int HX, int HY, int AVG> struct PlainPredict {
    static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows) {
        PredictPlain<W, HX, HY, AVG>(dst, dp, src, sp, rows);
    }
};

#ifdef LM_HAVE_SSE2_KERNELS

// 32-bit Windows keeps the stack 4-byte aligned; the kernels realign it for
// their 16-byte spills.
#if defined(__i386__)
#define LM_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define LM_SSE2 __attribute__((target("sse2")))
#endif

template <int W> LM_SSE2 inline __m128i Load(const uint8_t* p) {
    if (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int W> LM_SSE2 inline void Store(uint8_t* p, __m128i v) {
    if (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Sums of horizontal neighbours, p[i] + p[i + 1], as 16-bit lanes, for the
// 8-sample predictions (fewer instructions there than the byte form below).
struct PairSums8 {
    __m128i lo;
    LM_SSE2 explicit PairSums8(const uint8_t* p) {
        const __m128i z = _mm_setzero_si128();
        lo = _mm_add_epi16(_mm_unpacklo_epi8(Load<8>(p), z), _mm_unpacklo_epi8(Load<8>(p + 1), z));
    }
};

LM_SSE2 inline __m128i Average4(const PairSums8& u, const PairSums8& v) {
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u.lo, v.lo), _mm_set1_epi16(2)), 2);
    return _mm_packus_epi16(lo, lo);
}

// One line's horizontal half-sample pair: h = (a + b + 1) >> 1 of the samples
// p[i], p[i + 1], and x = a ^ b, whose bit 0 says the pair sum is odd.
template <int W> struct HalfPair {
    __m128i h, x;
    LM_SSE2 explicit HalfPair(const uint8_t* p) {
        const __m128i a = Load<W>(p), b = Load<W>(p + 1);
        h = _mm_avg_epu8(a, b);
        x = _mm_xor_si128(a, b);
    }
};

// (a + b + c + d + 2) >> 2 at byte width: avg(avg(a, b), avg(c, d)) rounds up
// once too often exactly when one pair sum is odd and the two averages
// differ in bit 0; that one is subtracted.
template <int W> LM_SSE2 inline __m128i Average4(const HalfPair<W>& u, const HalfPair<W>& v) {
    const __m128i r = _mm_avg_epu8(u.h, v.h);
    const __m128i e = _mm_and_si128(_mm_or_si128(u.x, v.x), _mm_xor_si128(u.h, v.h));
    return _mm_sub_epi8(r, _mm_and_si128(e, _mm_set1_epi8(1)));
}

template <int W, int HX, int HY, int AVG> struct Sse2Predict {
    LM_SSE2 static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp,
                            int32_t rows) {
        if (HX && HY) {
            // Each line's pair serves the line above and the line below.
            using Pair = typename std::conditional<W == 16, HalfPair<16>, PairSums8>::type;
            Pair upper(src);
            for (int32_t r = 0; r < rows; ++r) {
                src += sp;
                const Pair lower(src);
                __m128i p = Average4(upper, lower);
                if (AVG)
                    p = _mm_avg_epu8(p, Load<W>(dst));
                Store<W>(dst, p);
                upper = lower;
                dst += dp;
            }
            return;
        }
        for (int32_t r = 0; r < rows; ++r) {
            __m128i p;
            if (HX)
                p = _mm_avg_epu8(Load<W>(src), Load<W>(src + 1));
            else if (HY)
                p = _mm_avg_epu8(Load<W>(src), Load<W>(src + sp));
            else
                p = Load<W>(src);
            if (AVG)
                p = _mm_avg_epu8(p, Load<W>(dst));
            Store<W>(dst, p);
            src += sp;
            dst += dp;
        }
    }
};

// Lanes: 8 destination bytes widened to 16 bits plus one residual row;
// packus saturates to [0, 255].
LM_SSE2 void AddResidualSse2(uint8_t* dst, int32_t dp, const int16_t* residual) {
    const __m128i z = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; ++r, dst += dp, residual += 8) {
        __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), z);
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
        d = _mm_add_epi16(d, e);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(d, d));
    }
}

LM_SSE2 void PutIntraSse2(uint8_t* dst, int32_t dp, const int16_t* samples) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, samples += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(s, s));
    }
}

#endif

// Offset in a plane (pitch samples per line; Step 2 reads one field) of a
// rows x cols block whose top-left sample is at column x, line y. The
// block, with the extra column and line of the half-sample positions, is
// moved inside the coded area W x H, keeping the field parity; a vector that
// leaves the picture therefore reads the nearest samples inside it. On
// pictures smaller than one block plus a half-sample line the extra line or
// column comes from the plane beyond the coded area, which the 768 x 576
// plane always has.
template <int Step>
inline int32_t ClampedOffset(int32_t pitch, int32_t W, int32_t H, int32_t x, int32_t y,
                             int32_t cols, int32_t rows, int32_t hx, int32_t hy) {
    const int32_t maxX = W - cols - hx;
    x = x > maxX ? maxX : x;
    x = x < 0 ? 0 : x;
    const int32_t maxY = H - 1 - (rows - 1 + hy) * Step;
    if (Step == 1) {
        y = y > maxY ? maxY : y;
        y = y < 0 ? 0 : y;
    } else {
        if (y > maxY)
            y -= (y - maxY + 1) & ~1;
        if (y < 0)
            y += (1 - y) & ~1;
    }
    return y * pitch + x;
}

// v / 2 truncated toward zero.
inline int32_t HalfTruncated(int32_t v) {
    return (v + (v < 0)) >> 1;
}

// x // 2 with halves rounded away from zero.
inline int32_t HalfAway(int32_t x) {
    return (x + (x > 0) - (x < 0)) / 2;
}

} // namespace

const MotionKernels& PlainMotionKernels() {
    static const MotionKernels k = KernelTable<PlainPredict>::Make(AddResidualPlain, PutIntraPlain);
    return k;
}

const MotionKernels& SelectMotionKernels() {
#ifdef LM_HAVE_SSE2_KERNELS
    static const MotionKernels sse2 = KernelTable<Sse2Predict>::Make(AddResidualSse2, PutIntraSse2);
    if ((CxSystemInfo.cpuFeatures & kCpuMmx) && __builtin_cpu_supports("sse2"))
        return sse2;
#endif
    return PlainMotionKernels();
}

void MpegVideoDecoder::ReconstructMacroblock() {
    if (seq.chromaShiftX == 1 && seq.chromaShiftY == 1 && seq.blocksPerMb == 6)
        ReconstructMacroblockIn<true>();
    else
        ReconstructMacroblockIn<false>();
}

// Chroma420: 4:2:0, the chroma geometry as constants.
template <bool Chroma420> void MpegVideoDecoder::ReconstructMacroblockIn() {
    const MotionKernels& k = *kernels;
    const int32_t sx = Chroma420 ? 1 : seq.chromaShiftX;
    const int32_t sy = Chroma420 ? 1 : seq.chromaShiftY;
    const int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
    const int32_t x0 = mb.mbCol * 16;
    const int32_t y0 = slice.mbRow * 16;
    const int32_t cx0 = x0 >> sx;
    const int32_t cy0 = y0 >> sy;
    uint8_t* const dY = current[0] + y0 * lp + x0;
    uint8_t* const dCb = current[1] + cy0 * cp + cx0;
    uint8_t* const dCr = current[2] + cy0 * cp + cx0;
    const int32_t bpm = Chroma420 ? 6 : seq.blocksPerMb;
    // Field DCT: luma block j holds lines (j >> 1) + 2i; chroma likewise when
    // it is 16 lines high (4:2:2, 4:4:4).
    const bool fieldDct = mb.dct_type != 0;
    const bool chromaFieldDct = fieldDct && sy == 0;
    const int32_t lumaPitch = fieldDct ? 2 * lp : lp;
    const int32_t chromaPitch = chromaFieldDct ? 2 * cp : cp;
    auto lumaOffset = [&](int32_t j) {
        return (fieldDct ? (j >> 1) * lp : 8 * (j >> 1) * lp) + 8 * (j & 1);
    };
    auto chromaOffset = [&](int32_t j) {
        const int32_t r = (j >> 1) & 1;
        return (chromaFieldDct ? r * cp : 8 * r * cp) + ((j & 8) >> sx);
    };

    if (mb.mbFlags & kMbIntra) {
        for (int32_t j = 0; j < 4; ++j)
            k.putIntra(dY + lumaOffset(j), lumaPitch, mb.blocks[j]);
        for (int32_t j = 4; j < bpm; j += 2) {
            const int32_t o = chromaOffset(j);
            k.putIntra(dCb + o, chromaPitch, mb.blocks[j]);
            k.putIntra(dCr + o, chromaPitch, mb.blocks[j + 1]);
        }
        return;
    }

    const bool useF = (mb.mbFlags & kMbMotionForward) || pic.picture_coding_type == 2;
    const bool useB = (mb.mbFlags & kMbMotionBackward) != 0;
    if (!useF && !useB)
        return;

    const int32_t W = seq.mbWidth * 16;
    const int32_t H = seq.mbHeight * 16;
    const int32_t CW = W >> sx;
    const int32_t CH = H >> sy;
    const int32_t wideC = sx == 0;
    const int32_t crows = 16 >> sy;
    const int32_t subX = Chroma420 ? 2 : seq.chromaSubsamplingX;
    const int32_t subY = Chroma420 ? 2 : seq.chromaSubsamplingY;

    // One prediction of the whole macroblock (field < 0) or of one field of it
    // (rows f, f + 2, ... of the destination) from field sel of ref.
    const int32_t ccols = wideC ? 16 : 8;
    auto predict = [&](uint8_t** ref, const int32_t* v, int32_t field, int32_t sel, int32_t avg) {
        const int32_t ix = v[0] >> 1, hx = v[0] & 1;
        const int32_t iy = v[1] >> 1, hy = v[1] & 1;
        const int32_t cvx = subX == 2 ? HalfTruncated(v[0]) : v[0];
        const int32_t cvy = subY == 2 ? HalfTruncated(v[1]) : v[1];
        const int32_t cix = cvx >> 1, chx = cvx & 1;
        const int32_t ciy = cvy >> 1, chy = cvy & 1;
        const PredictFn luma = k.predict[1][hx * 2 + hy][avg];
        const PredictFn chroma = k.predict[wideC][chx * 2 + chy][avg];
        if (field < 0) {
            luma(dY, lp, ref[0] + ClampedOffset<1>(lp, W, H, x0 + ix, y0 + iy, 16, 16, hx, hy), lp,
                 16);
            const int32_t co =
                ClampedOffset<1>(cp, CW, CH, cx0 + cix, cy0 + ciy, ccols, crows, chx, chy);
            chroma(dCb, cp, ref[1] + co, cp, crows);
            chroma(dCr, cp, ref[2] + co, cp, crows);
        } else {
            const int32_t lo =
                ClampedOffset<2>(lp, W, H, x0 + ix, y0 + 2 * iy + sel, 16, 8, hx, hy);
            luma(dY + field * lp, 2 * lp, ref[0] + lo, 2 * lp, 8);
            const int32_t co = ClampedOffset<2>(cp, CW, CH, cx0 + cix, cy0 + 2 * ciy + sel, ccols,
                                                crows / 2, chx, chy);
            chroma(dCb + field * cp, 2 * cp, ref[1] + co, 2 * cp, crows / 2);
            chroma(dCr + field * cp, 2 * cp, ref[2] + co, 2 * cp, crows / 2);
        }
    };

    switch (mb.frame_motion_type) {
    case 3: {
        // Dual prime: each field averages the same-parity prediction with
        // vector 0 and the opposite-parity one with the derived vector.
        const int32_t m1 = pic.top_field_first ? 1 : 3;
        const int32_t m2 = pic.top_field_first ? 3 : 1;
        const int32_t* v0 = mb.vector[0][0];
        mb.vector[2][0][0] = HalfAway(v0[0] * m1) + mb.dmvector[0];
        mb.vector[2][0][1] = HalfAway(v0[1] * m1) + mb.dmvector[1] - 1;
        mb.vector[3][0][0] = HalfAway(v0[0] * m2) + mb.dmvector[0];
        mb.vector[3][0][1] = HalfAway(v0[1] * m2) + mb.dmvector[1] + 1;
        for (int32_t f = 0; f < 2; ++f) {
            predict(forward, v0, f, f, 0);
            predict(forward, mb.vector[2 + f][0], f, f ^ 1, 1);
        }
        break;
    }
    case 1: {
        int32_t avg = 0;
        for (int32_t s = 0; s < 2; ++s) {
            if (!(s ? useB : useF))
                continue;
            uint8_t** ref = s ? backward : forward;
            for (int32_t f = 0; f < 2; ++f)
                predict(ref, mb.vector[f][s], f, mb.motion_vertical_field_select[f][s], avg);
            avg = 1;
        }
        break;
    }
    default: {
        int32_t avg = 0;
        for (int32_t s = 0; s < 2; ++s) {
            if (!(s ? useB : useF))
                continue;
            predict(s ? backward : forward, mb.vector[0][s], -1, 0, avg);
            avg = 1;
        }
        break;
    }
    }

    const int32_t cbp = mb.cbp;
    if (cbp == 0)
        return;
    for (int32_t j = 0; j < 4; ++j)
        if (cbp & (1 << (11 - j)))
            k.addResidual(dY + lumaOffset(j), lumaPitch, mb.blocks[j]);
    for (int32_t j = 4; j < bpm; j += 2) {
        const int32_t o = chromaOffset(j);
        if (cbp & (1 << (11 - j)))
            k.addResidual(dCb + o, chromaPitch, mb.blocks[j]);
        if (cbp & (1 << (10 - j)))
            k.addResidual(dCr + o, chromaPitch, mb.blocks[j + 1]);
    }
}
