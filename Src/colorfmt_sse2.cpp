// Colour converters: the SSE2 classes. 4:2:0 / 4:2:2 -> RGB through the
// kernel body shared with the AVX2 classes (colorfmt_simd.h), 16 pixels per
// step; 4:4:4 -> RGB 8 pixels per step; both with the plain class's
// arithmetic and coverage (the columns after the last step go through the
// scalar code). Y/Cb/Cr -> YUY2 / UYVY with the MMX classes' coverage.
#include <emmintrin.h>

#include <type_traits>

#include "colorfmt_plain.h"

// Compiled for SSE2 whatever the target's baseline; the factory runs these
// classes only when the system information reports SSE2 and MMX (so clearing
// the MMX bit forces the plain classes).
#define CX_SSE2 __attribute__((target("sse2")))
#define LM_SIMD CX_SSE2

#include "colorfmt_simd.h"

namespace colorconv {

namespace {

inline CX_SSE2 __m128i Load64x(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline CX_SSE2 __m128i Load128x(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline CX_SSE2 void Store64x(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
inline CX_SSE2 void Store128x(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The vector operations of the shared kernel body: one 128-bit lane.
struct Sse2Ops {
    using Reg = __m128i;
    static constexpr uint32_t kLanes = 1;
    // The last 8-byte store of a step writes 2 bytes of the pixel after it.
    static constexpr uint32_t kRgb24Tail = 2;

    static CX_SSE2 Reg Zero() { return _mm_setzero_si128(); }
    static CX_SSE2 Reg Set16(int16_t w) { return _mm_set1_epi16(w); }
    static CX_SSE2 Reg Set32(int32_t d) { return _mm_set1_epi32(d); }
    static CX_SSE2 Reg Add32(Reg a, Reg b) { return _mm_add_epi32(a, b); }
    static CX_SSE2 Reg Madd16(Reg a, Reg b) { return _mm_madd_epi16(a, b); }
    static CX_SSE2 Reg And(Reg a, Reg b) { return _mm_and_si128(a, b); }
    static CX_SSE2 Reg Or(Reg a, Reg b) { return _mm_or_si128(a, b); }
    template <int N> static CX_SSE2 Reg Shr16(Reg a) { return _mm_srli_epi16(a, N); }
    static CX_SSE2 Reg UnpackLo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
    static CX_SSE2 Reg UnpackHi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
    static CX_SSE2 Reg UnpackLo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
    static CX_SSE2 Reg UnpackHi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
    static CX_SSE2 Reg PackUs16(Reg a, Reg b) { return _mm_packus_epi16(a, b); }
    static CX_SSE2 void LumaWords(const uint8_t* p, Reg& lo, Reg& hi) {
        const Reg y = Load128x(p), zero = Zero();
        lo = _mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 3);
        hi = _mm_slli_epi16(_mm_unpackhi_epi8(y, zero), 3);
    }
    static CX_SSE2 void ChromaWords(const uint8_t* cr, const uint8_t* cb, Reg& lo, Reg& hi) {
        const Reg vu = _mm_unpacklo_epi8(Load64x(cr), Load64x(cb)), zero = Zero();
        lo = _mm_slli_epi16(_mm_unpacklo_epi8(vu, zero), 3);
        hi = _mm_slli_epi16(_mm_unpackhi_epi8(vu, zero), 3);
    }

    static CX_SSE2 void StoreRow(uint8_t* d, const Reg* q, int n) {
        for (int k = 0; k < n; ++k)
            Store128x(d + 16 * k, q[k]);
    }

    // Each qword's 6 low bytes at d + 6 k, in order (each store's 2 spare
    // bytes are written over by the next).
    static CX_SSE2 void StoreRgb24(uint8_t* d, const Channels<Sse2Ops>& c);
};

CX_SSE2 __attribute__((always_inline)) inline void Sse2Ops::StoreRgb24(uint8_t* d,
                                                                       const Channels<Sse2Ops>& c) {
    const Rgb24Qwords<Sse2Ops> t(c);
    for (int k = 0; k < 4; ++k) {
        Store64x(d + 12 * k, t.q[k]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(d + 12 * k + 6), _mm_castsi128_ps(t.q[k]));
    }
}
// 4:4:4 packers of 8 pixels from clamped words R, G, B (0..255 in each lane).
// kTail: covered pixels that must follow a step because its stores touch them
// (they are written again by the next step or the scalar tail).
struct Sse2Rgb32 {
    static constexpr size_t kBytes = 4;
    static constexpr uint32_t kTail = 0;
    static CX_SSE2 void Put8(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        Store128x(d, _mm_unpacklo_epi16(bg, r));      // B G R 0, pixels 0..3
        Store128x(d + 16, _mm_unpackhi_epi16(bg, r)); // pixels 4..7
    }
};

struct Sse2Rgb24 {
    static constexpr size_t kBytes = 3;
    // The last 8-byte store writes 2 bytes of the pixel after the step.
    static constexpr uint32_t kTail = 1;
    // 4 pixels B G R 0 -> each 64-bit lane's 6 bytes B G R B G R in its low bytes.
    static CX_SSE2 __m128i Squeeze(__m128i bgr0) {
        const __m128i low = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
        const __m128i high = _mm_set_epi32(0x0000FFFF, static_cast<int32_t>(0xFF000000), 0x0000FFFF,
                                           static_cast<int32_t>(0xFF000000));
        return _mm_or_si128(_mm_and_si128(bgr0, low), _mm_and_si128(_mm_srli_epi64(bgr0, 8), high));
    }
    static CX_SSE2 void Put8(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i bg = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i lo = Squeeze(_mm_unpacklo_epi16(bg, r));
        const __m128i hi = Squeeze(_mm_unpackhi_epi16(bg, r));
        Store64x(d, lo);
        Store64x(d + 6, _mm_srli_si128(lo, 8));
        Store64x(d + 12, hi);
        Store64x(d + 18, _mm_srli_si128(hi, 8));
    }
};

struct Sse2Rgb565 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    static CX_SSE2 void Put8(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i w =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, _mm_set1_epi16(0xF8)), 8),
                                      _mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi16(0xFC)), 3)),
                         _mm_srli_epi16(b, 3));
        Store128x(d, w);
    }
};

struct Sse2Rgb555 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    static CX_SSE2 void Put8(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i f8 = _mm_set1_epi16(0xF8);
        const __m128i w = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(r, f8), 7),
                                                    _mm_slli_epi16(_mm_and_si128(g, f8), 2)),
                                       _mm_srli_epi16(b, 3));
        Store128x(d, w);
    }
};

template <class Pack> struct Sse2For;
template <> struct Sse2For<PackRgb32> { using Type = Sse2Rgb32; };
template <> struct Sse2For<PackRgb24> { using Type = Sse2Rgb24; };
template <> struct Sse2For<PackRgb565> { using Type = Sse2Rgb565; };
template <> struct Sse2For<PackRgb555> { using Type = Sse2Rgb555; };

// Chroma terms of 8 pixels as 32-bit lanes: lo = pixels 0..3, hi = 4..7.
struct Terms8 {
    __m128i rLo, rHi, gLo, gHi, bLo, bHi;
};

// SSE2 4:4:4 -> RGB, 8 pixels (8 chroma samples) per step.
template <class Pack> struct Yuv444ToRgbSse2 {
    static constexpr int SX = 0, SY = 0;
    using Out = typename Sse2For<Pack>::Type;
    static constexpr size_t kBpp = Out::kBytes;

    // Words [v u] -> the three term vectors of those chroma samples.
    static CX_SSE2 void TermsOf4(__m128i vu, __m128i& r, __m128i& g, __m128i& b) {
        r = _mm_madd_epi16(vu, _mm_set1_epi32(WordPair(13072, -9)));
        g = _mm_madd_epi16(vu, _mm_set1_epi32(WordPair(-6660, -3205)));
        b = _mm_madd_epi16(vu, _mm_set1_epi32(WordPair(9, 16527)));
    }

    // Terms of the chroma of pixels 8s .. 8s + 7.
    static CX_SSE2 Terms8 TermsAt(const uint8_t* cb, const uint8_t* cr, uint32_t s) {
        const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
        Terms8 t;
        const __m128i u = _mm_sub_epi16(_mm_unpacklo_epi8(Load64x(cb + 8 * s), zero), bias);
        const __m128i v = _mm_sub_epi16(_mm_unpacklo_epi8(Load64x(cr + 8 * s), zero), bias);
        TermsOf4(_mm_unpacklo_epi16(v, u), t.rLo, t.gLo, t.bLo);
        TermsOf4(_mm_unpackhi_epi16(v, u), t.rHi, t.gHi, t.bHi);
        return t;
    }

    // ((t + term) >> 13) of 8 pixels, clamped to 0..255, as words.
    static CX_SSE2 __m128i Channel(__m128i tLo, __m128i tHi, __m128i cLo, __m128i cHi) {
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(tLo, cLo), 13),
                                          _mm_srai_epi32(_mm_add_epi32(tHi, cHi), 13));
        return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
    }

    static CX_SSE2 void Pixels8(const uint8_t* lum, uint8_t* dst, const Terms8& c) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i y = _mm_sub_epi16(_mm_unpacklo_epi8(Load64x(lum), zero), _mm_set1_epi16(16));
        // t = (Y - 16) * 9539 + 4096 from words [Y - 16, 1].
        const __m128i one = _mm_set1_epi16(1), k = _mm_set1_epi32(WordPair(9539, 4096));
        const __m128i tLo = _mm_madd_epi16(_mm_unpacklo_epi16(y, one), k);
        const __m128i tHi = _mm_madd_epi16(_mm_unpackhi_epi16(y, one), k);
        Out::Put8(dst, Channel(tLo, tHi, c.rLo, c.rHi), Channel(tLo, tHi, c.gLo, c.gHi),
                  Channel(tLo, tHi, c.bLo, c.bHi));
    }

    static CX_SSE2 void Run(const ColorConvertParams& p) {
        const uint32_t cols = p.width >> SX, rows = p.height >> SY;
        const uint32_t covered = cols << SX;
        const uint32_t steps = covered > Out::kTail ? (covered - Out::kTail) / 8 : 0;
        for (uint32_t j = 0; j < rows; ++j) {
            const YuvRows<SX, SY> r(p, j);
            for (uint32_t s = 0; s < steps; ++s) {
                const Terms8 c = TermsAt(r.cb, r.cr, s);
                Pixels8(r.lum[0] + 8 * s, r.dst[0] + 8 * kBpp * s, c);
            }
            RgbFromYuvBlocks<SX, SY, Pack>(r, (8 * steps) >> SX, cols);
        }
    }
};

// SSE2 Y/Cb/Cr -> YUY2 / UYVY: the MMX classes' coverage and fallback, two
// of their groups per step.

// Interleaves 16 Y with 16 chroma bytes (Cb Cr pairs) into 32 output bytes.
template <bool UYVY> inline CX_SSE2 void PackedStore16(uint8_t* d, __m128i y, __m128i uv) {
    Store128x(d, UYVY ? _mm_unpacklo_epi8(uv, y) : _mm_unpacklo_epi8(y, uv));
    Store128x(d + 16, UYVY ? _mm_unpackhi_epi8(uv, y) : _mm_unpackhi_epi8(y, uv));
}

// 4:2:0 / 4:2:2, groups of 16 pixels (8 Cb, 8 Cr).
template <int SY, bool UYVY> struct YuvToPackedSse2 {
    static constexpr uint32_t kGroup = 16;

    static CX_SSE2 void ConvertLine(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                    uint8_t* dst, uint32_t groups) {
        uint32_t g = 0;
        for (; g + 2 <= groups; g += 2) {
            const __m128i u = Load128x(cb + 8 * g), v = Load128x(cr + 8 * g);
            PackedStore16<UYVY>(dst + 32 * g, Load128x(lum + 16 * g), _mm_unpacklo_epi8(u, v));
            PackedStore16<UYVY>(dst + 32 * g + 32, Load128x(lum + 16 * g + 16),
                                _mm_unpackhi_epi8(u, v));
        }
        if (g < groups) {
            const __m128i uv = _mm_unpacklo_epi8(Load64x(cb + 8 * g), Load64x(cr + 8 * g));
            PackedStore16<UYVY>(dst + 32 * g, Load128x(lum + 16 * g), uv);
        }
    }

    static void Run(const ColorConvertParams& p) {
        PackedByGroups<1, SY, UYVY, YuvToPackedSse2>(p);
    }
};

// 4:4:4, groups of 8 pixels; odd-column chroma dropped.
template <bool UYVY> struct Yuv444ToPackedSse2 {
    static constexpr uint32_t kGroup = 8;

    // Even Cb in the low byte of each word, even Cr in the high.
    static CX_SSE2 __m128i EvenChroma(__m128i u, __m128i v) {
        return _mm_or_si128(_mm_and_si128(u, _mm_set1_epi16(0x00FF)), _mm_slli_epi16(v, 8));
    }

    static CX_SSE2 void ConvertLine(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                    uint8_t* dst, uint32_t groups) {
        uint32_t g = 0;
        for (; g + 2 <= groups; g += 2)
            PackedStore16<UYVY>(dst + 16 * g, Load128x(lum + 8 * g),
                                EvenChroma(Load128x(cb + 8 * g), Load128x(cr + 8 * g)));
        if (g < groups) {
            const __m128i uv = EvenChroma(Load64x(cb + 8 * g), Load64x(cr + 8 * g));
            const __m128i yv = Load64x(lum + 8 * g);
            Store128x(dst + 16 * g, UYVY ? _mm_unpacklo_epi8(uv, yv) : _mm_unpacklo_epi8(yv, uv));
        }
    }

    static void Run(const ColorConvertParams& p) {
        PackedByGroups<0, 0, UYVY, Yuv444ToPackedSse2>(p);
    }
};

// 4:2:x pairs share each chroma sample's terms; 4:4:4 has a class of its own.
template <int SX, int SY, class Pack>
using YuvToRgbSse2 = typename std::conditional<SX != 0, YuvPairsToRgbSimd<Sse2Ops, SY, Pack>,
                                               Yuv444ToRgbSse2<Pack>>::type;

const ConverterMaker kSse2[] = {
    LM_RGB_CONVERTER_MAKERS(YuvToRgbSse2),
    {Key(CF_YUV420, CF_YUY2), Make<YuvToPackedSse2<1, false>>},
    {Key(CF_YUV422, CF_YUY2), Make<YuvToPackedSse2<0, false>>},
    {Key(CF_YUV444, CF_YUY2), Make<Yuv444ToPackedSse2<false>>},
    {Key(CF_YUV420, CF_UYVY), Make<YuvToPackedSse2<1, true>>},
    {Key(CF_YUV422, CF_UYVY), Make<YuvToPackedSse2<0, true>>},
    {Key(CF_YUV444, CF_UYVY), Make<Yuv444ToPackedSse2<true>>},
};

} // namespace

ConverterTable Sse2Converters() {
    return {kSse2, sizeof kSse2 / sizeof kSse2[0]};
}

} // namespace colorconv
