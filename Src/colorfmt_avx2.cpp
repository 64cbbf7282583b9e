// Colour converters: the AVX2 classes, 4:2:0 / 4:2:2 -> RGB, 32 pixels (16
// chroma samples) per step and line, with the plain class's arithmetic and
// coverage.
//
// The sums are those of the SSE2 classes: every channel is formed as 8 * S in
// a 32-bit lane, S = 9539 * Y + (chroma term) + (all constants), so the high
// word of the lane is S >> 13 and packuswb clamps it exactly. Each 128-bit
// lane does what one SSE2 step does: lane 0 pixels 0..15 (chroma 0..7), lane
// 1 pixels 16..31 (chroma 8..15); only the stores cross lanes.
//
// A line whose covered width is not a whole number of steps ends with one
// more step that overlaps the one before (its results are the same bytes), so
// only the pixels after the last 32 go through the scalar code: none but the
// RGB 24 spill pixels when the width is at least 32.
#include <immintrin.h>

#include "colorfmt_plain.h"

// Compiled for AVX2 whatever the target's baseline; the factory runs these
// classes only when the system information reports AVX2 (with MMX and SSE2).
#define CX_AVX2 __attribute__((target("avx2")))

namespace colorconv {

namespace {

inline CX_AVX2 __m256i Load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline CX_AVX2 void Store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline CX_AVX2 void Store128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Two signed 16-bit words as one 32-bit lane (lo in the low word).
constexpr int32_t WordPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 |
                                (static_cast<uint32_t>(lo) & 0xFFFF));
}

// 16 chroma bytes -> samples 0..7 in the low half of lane 0, 8..15 in the
// low half of lane 1.
inline CX_AVX2 __m256i LoadChroma16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(v), 0x50);
}

// Bytes R, G, B of 32 pixels (lanes: pixels 0..15, 16..31) -> dwords B G R 0:
// q0 pixels 0..3 | 16..19, q1 4..7 | 20..23, q2 8..11 | 24..27, q3 12..15 | 28..31.
struct Bgr0x2 {
    __m256i q0, q1, q2, q3;
    CX_AVX2 Bgr0x2(__m256i r, __m256i g, __m256i b) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
        const __m256i r0Lo = _mm256_unpacklo_epi8(r, zero), r0Hi = _mm256_unpackhi_epi8(r, zero);
        q0 = _mm256_unpacklo_epi16(bgLo, r0Lo);
        q1 = _mm256_unpackhi_epi16(bgLo, r0Lo);
        q2 = _mm256_unpacklo_epi16(bgHi, r0Hi);
        q3 = _mm256_unpackhi_epi16(bgHi, r0Hi);
    }
};

// Packers of 32 pixels from clamped bytes R, G, B (lanes: pixels 0..15,
// 16..31). kTail: covered pixels after a step that its stores touch (the
// next step or the scalar tail writes them again).
struct Avx2Rgb32 {
    static constexpr size_t kBytes = 4;
    static constexpr uint32_t kTail = 0;
    static CX_AVX2 void Put32(uint8_t* d, __m256i r, __m256i g, __m256i b) {
        const Bgr0x2 q(r, g, b);
        Store256(d, _mm256_permute2x128_si256(q.q0, q.q1, 0x20));
        Store256(d + 32, _mm256_permute2x128_si256(q.q2, q.q3, 0x20));
        Store256(d + 64, _mm256_permute2x128_si256(q.q0, q.q1, 0x31));
        Store256(d + 96, _mm256_permute2x128_si256(q.q2, q.q3, 0x31));
    }
};

struct Avx2Rgb24 {
    static constexpr size_t kBytes = 3;
    // The last 16-byte store writes 4 bytes of the two pixels after the step.
    static constexpr uint32_t kTail = 2;
    static CX_AVX2 void Put32(uint8_t* d, __m256i r, __m256i g, __m256i b) {
        const Bgr0x2 q(r, g, b);
        // Per lane: 4 pixels B G R 0 -> 12 bytes B G R, then 4 zero bytes.
        const __m256i squeeze =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const __m256i v[4] = {
            _mm256_shuffle_epi8(q.q0, squeeze), _mm256_shuffle_epi8(q.q1, squeeze),
            _mm256_shuffle_epi8(q.q2, squeeze), _mm256_shuffle_epi8(q.q3, squeeze)};
        // In pixel order, so that each store's 4 spare bytes are written over
        // by the next.
        for (int k = 0; k < 4; ++k)
            Store128(d + 12 * k, _mm256_castsi256_si128(v[k]));
        for (int k = 0; k < 4; ++k)
            Store128(d + 48 + 12 * k, _mm256_extracti128_si256(v[k], 1));
    }
};

// 16-bit words from the high and low byte of each pixel (lanes: pixels
// 0..15, 16..31), stored in pixel order.
inline CX_AVX2 void PutWords(uint8_t* d, __m256i lo, __m256i hi) {
    const __m256i w0 = _mm256_unpacklo_epi8(lo, hi); // pixels 0..7 | 16..23
    const __m256i w1 = _mm256_unpackhi_epi8(lo, hi); // pixels 8..15 | 24..31
    Store256(d, _mm256_permute2x128_si256(w0, w1, 0x20));
    Store256(d + 32, _mm256_permute2x128_si256(w0, w1, 0x31));
}

struct Avx2Rgb565 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    // Bytes: high R7..R3 G7..G5, low G4..G2 B7..B3.
    static CX_AVX2 void Put32(uint8_t* d, __m256i r, __m256i g, __m256i b) {
        const __m256i hi =
            _mm256_or_si256(_mm256_and_si256(r, _mm256_set1_epi8(char(0xF8))),
                            _mm256_and_si256(_mm256_srli_epi16(g, 5), _mm256_set1_epi8(0x07)));
        const __m256i lo =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(g, 3), _mm256_set1_epi8(char(0xE0))),
                            _mm256_and_si256(_mm256_srli_epi16(b, 3), _mm256_set1_epi8(0x1F)));
        PutWords(d, lo, hi);
    }
};

struct Avx2Rgb555 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    // Bytes: high 0 R7..R3 G7 G6, low G5..G3 B7..B3.
    static CX_AVX2 void Put32(uint8_t* d, __m256i r, __m256i g, __m256i b) {
        const __m256i hi =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(r, 1), _mm256_set1_epi8(0x7C)),
                            _mm256_and_si256(_mm256_srli_epi16(g, 6), _mm256_set1_epi8(0x03)));
        const __m256i lo =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(g, 2), _mm256_set1_epi8(char(0xE0))),
                            _mm256_and_si256(_mm256_srli_epi16(b, 3), _mm256_set1_epi8(0x1F)));
        PutWords(d, lo, hi);
    }
};

template <class Pack> struct Avx2For;
template <> struct Avx2For<PackRgb32> { using Type = Avx2Rgb32; };
template <> struct Avx2For<PackRgb24> { using Type = Avx2Rgb24; };
template <> struct Avx2For<PackRgb565> { using Type = Avx2Rgb565; };
template <> struct Avx2For<PackRgb555> { using Type = Avx2Rgb555; };

template <int SY, class Pack> struct YuvPairsToRgbAvx2 {
    using Out = typename Avx2For<Pack>::Type;
    static constexpr size_t kBpp = Out::kBytes;

    // All constants of one channel, times 8: rounding, luma offset 16, chroma
    // offset 128 for both chroma coefficients (cr, cb).
    static constexpr int32_t Bias8(int32_t cr, int32_t cb) {
        return 8 * (4096 - 16 * 9539 - 128 * cr - 128 * cb);
    }

    // 8 * (chroma term + constants): lo = samples 0..3 | 8..11, hi = 4..7 | 12..15.
    struct Terms {
        __m256i rLo, rHi, gLo, gHi, bLo, bHi;
    };

    static CX_AVX2 Terms TermsAt(const uint8_t* cb, const uint8_t* cr) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i vu = _mm256_unpacklo_epi8(LoadChroma16(cr), LoadChroma16(cb));
        const __m256i lo = _mm256_slli_epi16(_mm256_unpacklo_epi8(vu, zero), 3);
        const __m256i hi = _mm256_slli_epi16(_mm256_unpackhi_epi8(vu, zero), 3);
        const __m256i kr = _mm256_set1_epi32(WordPair(13072, -9));
        const __m256i kg = _mm256_set1_epi32(WordPair(-6660, -3205));
        const __m256i kb = _mm256_set1_epi32(WordPair(9, 16527));
        const __m256i br = _mm256_set1_epi32(Bias8(13072, -9));
        const __m256i bg = _mm256_set1_epi32(Bias8(-6660, -3205));
        const __m256i bb = _mm256_set1_epi32(Bias8(9, 16527));
        Terms t;
        t.rLo = _mm256_add_epi32(_mm256_madd_epi16(lo, kr), br);
        t.rHi = _mm256_add_epi32(_mm256_madd_epi16(hi, kr), br);
        t.gLo = _mm256_add_epi32(_mm256_madd_epi16(lo, kg), bg);
        t.gHi = _mm256_add_epi32(_mm256_madd_epi16(hi, kg), bg);
        t.bLo = _mm256_add_epi32(_mm256_madd_epi16(lo, kb), bb);
        t.bHi = _mm256_add_epi32(_mm256_madd_epi16(hi, kb), bb);
        return t;
    }

    // High words of even + c (low word of each result lane) and odd + c
    // (high word): results in pixel order within each lane.
    static CX_AVX2 __m256i Merge(__m256i even, __m256i odd, __m256i c) {
        return _mm256_or_si256(
            _mm256_srli_epi32(_mm256_add_epi32(even, c), 16),
            _mm256_and_si256(_mm256_add_epi32(odd, c), _mm256_set1_epi32(-65536)));
    }

    static CX_AVX2 void Pixels32(const uint8_t* lum, uint8_t* dst, const Terms& c) {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i y = Load256(lum);
        const __m256i yLo = _mm256_slli_epi16(_mm256_unpacklo_epi8(y, zero), 3);
        const __m256i yHi = _mm256_slli_epi16(_mm256_unpackhi_epi8(y, zero), 3);
        const __m256i ke = _mm256_set1_epi32(WordPair(9539, 0)),
                      ko = _mm256_set1_epi32(WordPair(0, 9539));
        const __m256i eLo = _mm256_madd_epi16(yLo, ke), oLo = _mm256_madd_epi16(yLo, ko);
        const __m256i eHi = _mm256_madd_epi16(yHi, ke), oHi = _mm256_madd_epi16(yHi, ko);
        const __m256i r = _mm256_packus_epi16(Merge(eLo, oLo, c.rLo), Merge(eHi, oHi, c.rHi));
        const __m256i g = _mm256_packus_epi16(Merge(eLo, oLo, c.gLo), Merge(eHi, oHi, c.gHi));
        const __m256i b = _mm256_packus_epi16(Merge(eLo, oLo, c.bLo), Merge(eHi, oHi, c.bHi));
        Out::Put32(dst, r, g, b);
    }

    // The 32 pixels from x (even) of the line pair (4:2:0) or line.
    static CX_AVX2 void Step(const YuvRows<1, SY>& r, uint32_t x) {
        const Terms c = TermsAt(r.cb + x / 2, r.cr + x / 2);
        Pixels32(r.lum[0] + x, r.dst[0] + kBpp * x, c);
        if (SY)
            Pixels32(r.lum[1] + x, r.dst[1] + kBpp * x, c);
    }

    static CX_AVX2 void Run(const ColorConvertParams& p) {
        const uint32_t cols = p.width >> 1, rows = p.height >> SY;
        const uint32_t covered = cols << 1;
        // Pixels the steps may write whole; even, as covered and kTail are.
        const uint32_t owned = covered > Out::kTail ? covered - Out::kTail : 0;
        const uint32_t steps = owned / 32;
        const uint32_t done = steps ? owned : 0;
        for (uint32_t j = 0; j < rows; ++j) {
            const YuvRows<1, SY> r(p, j);
            for (uint32_t s = 0; s < steps; ++s)
                Step(r, 32 * s);
            if (steps && owned % 32)
                Step(r, owned - 32);
            RgbFromYuvBlocks<1, SY, Pack>(r, done / 2, cols);
        }
    }
};

const ConverterMaker kAvx2[] = {
    {Key(CF_YUV420, CF_RGB32), Make<YuvPairsToRgbAvx2<1, PackRgb32>>},
    {Key(CF_YUV422, CF_RGB32), Make<YuvPairsToRgbAvx2<0, PackRgb32>>},
    {Key(CF_YUV420, CF_RGB24), Make<YuvPairsToRgbAvx2<1, PackRgb24>>},
    {Key(CF_YUV422, CF_RGB24), Make<YuvPairsToRgbAvx2<0, PackRgb24>>},
    {Key(CF_YUV420, CF_RGB565), Make<YuvPairsToRgbAvx2<1, PackRgb565>>},
    {Key(CF_YUV422, CF_RGB565), Make<YuvPairsToRgbAvx2<0, PackRgb565>>},
    {Key(CF_YUV420, CF_RGB555), Make<YuvPairsToRgbAvx2<1, PackRgb555>>},
    {Key(CF_YUV422, CF_RGB555), Make<YuvPairsToRgbAvx2<0, PackRgb555>>},
};

} // namespace

ConverterTable Avx2Converters() {
    return {kAvx2, sizeof kAvx2 / sizeof kAvx2[0]};
}

} // namespace colorconv
