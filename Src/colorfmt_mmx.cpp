// Colour converters: the MMX classes (Y/Cb/Cr -> YUY2 / UYVY, RGB 24 ->
// planar). Loads and stores go through memcpy (no alignment assumed). Every
// kernel ends with EMMS.
#include <mmintrin.h>

#include "colorfmt_plain.h"

// Compiled for MMX whatever the target's baseline; the factory only runs
// these classes when the system information reports MMX.
#define CX_MMX __attribute__((target("mmx")))

namespace colorconv {

namespace {

inline CX_MMX __m64 Load(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline CX_MMX void Store(uint8_t* p, __m64 v) {
    std::memcpy(p, &v, sizeof v);
}
inline CX_MMX void Store32(uint8_t* p, __m64 v) {
    const int32_t low = _mm_cvtsi64_si32(v);
    std::memcpy(p, &low, 4);
}

// Constant vectors, filled at load.
alignas(8) const int16_t kLowBytes[4] = {0x00FF, 0x00FF, 0x00FF, 0x00FF};
// pmaddwd operands for two pixels a, b: against words [Ba Ga Bb Gb] and
// [Ra x Rb x]; the two products summed give [sum a, sum b].
alignas(8) const int16_t kLumaBg[4] = {802, 4130, 802, 4130};
alignas(8) const int16_t kLumaR[4] = {2104, 0, 2104, 0};
alignas(8) const int16_t kCbBg[4] = {3598, -2382, 3598, -2382};
alignas(8) const int16_t kCbR[4] = {-1216, 0, -1216, 0};
alignas(8) const int16_t kCrBg[4] = {-583, -3015, -583, -3015};
alignas(8) const int16_t kCrR[4] = {3598, 0, 3598, 0};
// Rounding plus offset, added before the 13-bit shift.
alignas(8) const int32_t kLumaBias[2] = {4096 + 16 * 8192, 4096 + 16 * 8192};
alignas(8) const int32_t kChromaBias[2] = {4096 + 128 * 8192, 4096 + 128 * 8192};

inline CX_MMX __m64 Constant(const void* c) {
    return *static_cast<const __m64*>(c);
}

// Interleaves 8 Y with 8 chroma bytes (Cb Cr pairs) into 16 output bytes.
template <bool UYVY> inline CX_MMX void PackedStore8(uint8_t* d, __m64 y, __m64 uv) {
    Store(d, UYVY ? _mm_unpacklo_pi8(uv, y) : _mm_unpacklo_pi8(y, uv));
    Store(d + 8, UYVY ? _mm_unpackhi_pi8(uv, y) : _mm_unpackhi_pi8(y, uv));
}

// 4:2:0 / 4:2:2 -> YUY2 / UYVY, 16 pixels per group: 16 Y, 8 Cb, 8 Cr.
template <int SY, bool UYVY> struct YuvToPackedMmx {
    static constexpr uint32_t kGroup = 16;

    static CX_MMX void ConvertLine(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                   uint8_t* dst, uint32_t groups) {
        for (uint32_t g = 0; g < groups; ++g) {
            const __m64 u = Load(cb + 8 * g), v = Load(cr + 8 * g);
            const __m64 uv0 = _mm_unpacklo_pi8(u, v); // Cb0 Cr0 .. Cb3 Cr3
            const __m64 uv1 = _mm_unpackhi_pi8(u, v); // Cb4 Cr4 .. Cb7 Cr7
            const __m64 y0 = Load(lum + 16 * g), y1 = Load(lum + 16 * g + 8);
            PackedStore8<UYVY>(dst + 32 * g, y0, uv0);
            PackedStore8<UYVY>(dst + 32 * g + 16, y1, uv1);
        }
        _mm_empty();
    }

    static void Run(const ColorConvertParams& p) { PackedByGroups<1, SY, UYVY, YuvToPackedMmx>(p); }
};

// 4:4:4 -> YUY2 / UYVY, 8 pixels per group; odd-column chroma dropped.
template <bool UYVY> struct Yuv444ToPackedMmx {
    static constexpr uint32_t kGroup = 8;

    static CX_MMX void ConvertLine(const uint8_t* lum, const uint8_t* cb, const uint8_t* cr,
                                   uint8_t* dst, uint32_t groups) {
        const __m64 lowBytes = Constant(kLowBytes);
        for (uint32_t g = 0; g < groups; ++g) {
            // Even Cb in the low byte of each word, even Cr in the high:
            // Cb0 Cr0 Cb2 Cr2 Cb4 Cr4 Cb6 Cr6.
            const __m64 uv = _mm_or_si64(_mm_and_si64(Load(cb + 8 * g), lowBytes),
                                         _mm_slli_pi16(Load(cr + 8 * g), 8));
            PackedStore8<UYVY>(dst + 16 * g, Load(lum + 8 * g), uv);
        }
        _mm_empty();
    }

    static void Run(const ColorConvertParams& p) {
        PackedByGroups<0, 0, UYVY, Yuv444ToPackedMmx>(p);
    }
};

// RGB 24 -> planar, by pixel pairs. The vector loop takes 4 pairs (24 bytes,
// three exact 8-byte loads) at a time; the remaining pairs use the scalar
// arithmetic, which gives the same bytes.
struct Rgb24Mmx {
    // Words [Ba Ga Bb Gb] and [Ra x Rb x] of pixels a, b from two vectors
    // holding pixel a's B G R in bytes 0..2 of va and pixel b's in vb.
    static CX_MMX void Gather(__m64 va, __m64 vb, __m64& bg, __m64& rx) {
        const __m64 zero = _mm_setzero_si64();
        const __m64 mix = _mm_unpacklo_pi16(va, vb); // Ba Ga Bb Gb Ra . Rb .
        bg = _mm_unpacklo_pi8(mix, zero);
        rx = _mm_unpackhi_pi8(mix, zero);
    }
    // Raw sums [a b] of one coefficient set.
    static CX_MMX __m64 Dot(__m64 bg, __m64 rx, const int16_t* kBg, const int16_t* kR) {
        return _mm_add_pi32(_mm_madd_pi16(bg, Constant(kBg)), _mm_madd_pi16(rx, Constant(kR)));
    }
    // Four raw sums (two vectors) -> 4 words after bias and 13-bit shift.
    static CX_MMX __m64 Finish(__m64 s01, __m64 s23, __m64 bias) {
        return _mm_packs_pi32(_mm_srai_pi32(_mm_add_pi32(s01, bias), 13),
                              _mm_srai_pi32(_mm_add_pi32(s23, bias), 13));
    }

    // Sums [Y Y] of the pair's two pixels and, with CHROMA, [Cb Cb], [Cr Cr].
    template <bool CHROMA> static CX_MMX void PairSums(__m64 pair, __m64& y, __m64& cb, __m64& cr) {
        __m64 bg, rx;
        Gather(pair, _mm_srli_si64(pair, 24), bg, rx);
        y = Dot(bg, rx, kLumaBg, kLumaR);
        if (CHROMA) {
            cb = Dot(bg, rx, kCbBg, kCbR);
            cr = Dot(bg, rx, kCrBg, kCrR);
        }
    }
    // Chroma sums of the left pixels of two pairs.
    static CX_MMX void LeftChroma(__m64 pa, __m64 pb, __m64& cb, __m64& cr) {
        __m64 bg, rx;
        Gather(pa, pb, bg, rx);
        cb = Dot(bg, rx, kCbBg, kCbR);
        cr = Dot(bg, rx, kCrBg, kCrR);
    }

    // One line of 4 * quads pixel pairs from src into lum and, with CHROMA,
    // cb/cr: one sample per pair (the left pixel's), or one per pixel when
    // FULL.
    template <bool CHROMA, bool FULL>
    static CX_MMX void ConvertLine(const uint8_t* src, uint32_t quads, uint8_t* lum, uint8_t* cb,
                                   uint8_t* cr) {
        const __m64 by = Constant(kLumaBias), bc = Constant(kChromaBias);
        for (uint32_t q = 0; q < quads; ++q) {
            const uint8_t* s = src + 24 * q;
            const __m64 q0 = Load(s), q1 = Load(s + 8), q2 = Load(s + 16);
            // Pair k's 6 bytes (B G R B G R) in the low bytes of pk.
            const __m64 p0 = q0;
            const __m64 p1 = _mm_or_si64(_mm_srli_si64(q0, 48), _mm_slli_si64(q1, 16));
            const __m64 p2 = _mm_or_si64(_mm_srli_si64(q1, 32), _mm_slli_si64(q2, 32));
            const __m64 p3 = _mm_srli_si64(q2, 16);
            __m64 y[4], b[4], r[4];
            PairSums<CHROMA && FULL>(p0, y[0], b[0], r[0]);
            PairSums<CHROMA && FULL>(p1, y[1], b[1], r[1]);
            PairSums<CHROMA && FULL>(p2, y[2], b[2], r[2]);
            PairSums<CHROMA && FULL>(p3, y[3], b[3], r[3]);
            if (CHROMA && !FULL) {
                LeftChroma(p0, p1, b[0], r[0]);
                LeftChroma(p2, p3, b[1], r[1]);
            }
            Store(lum + 8 * q, _mm_packs_pu16(Finish(y[0], y[1], by), Finish(y[2], y[3], by)));
            if (CHROMA && FULL) {
                Store(cb + 8 * q, _mm_packs_pu16(Finish(b[0], b[1], bc), Finish(b[2], b[3], bc)));
                Store(cr + 8 * q, _mm_packs_pu16(Finish(r[0], r[1], bc), Finish(r[2], r[3], bc)));
            } else if (CHROMA) {
                // Bytes Cb0..Cb3 Cr0..Cr3.
                const __m64 both = _mm_packs_pu16(Finish(b[0], b[1], bc), Finish(r[0], r[1], bc));
                Store32(cb + 4 * q, both);
                Store32(cr + 4 * q, _mm_srli_si64(both, 32));
            }
        }
        _mm_empty(); // the scalar tail follows
    }
};

// SX/SY: destination chroma shifts (4:2:0 1/1, 4:2:2 1/0, 4:4:4 0/0).
template <int SX, int SY> struct Rgb24ToYuvMmx {
    static CX_MMX void Run(const ColorConvertParams& p) {
        const uint32_t pairs = p.width / 2;
        const uint32_t rows = p.height >> SY;
        if (pairs == 0 || rows == 0) {
            RgbToYuv<3, SX, SY>::Run(p);
            return;
        }
        const uint32_t quads = pairs / 4;
        const int32_t dcs = ChromaStride(p.dstStride, SX);
        for (uint32_t j = 0; j < rows; ++j) {
            for (uint32_t dy = 0; dy < (1u << SY); ++dy) {
                const uint32_t y = (j << SY) + dy;
                const uint8_t* src = Line(p.srcPlanes[0], p.srcStride, y);
                uint8_t* lum = Line(p.dstPlanes[0], p.dstStride, y);
                uint8_t* cb = Line(p.dstPlanes[1], dcs, j);
                uint8_t* cr = Line(p.dstPlanes[2], dcs, j);
                if (SX == 0)
                    Rgb24Mmx::ConvertLine<true, true>(src, quads, lum, cb, cr);
                else if (dy == 0)
                    Rgb24Mmx::ConvertLine<true, false>(src, quads, lum, cb, cr);
                else
                    Rgb24Mmx::ConvertLine<false, false>(src, quads, lum, cb, cr);
            }
            // Pairs after the last quad; for 4:4:4 a block is one pixel.
            RgbBlocks<3, SX, SY>(p, j, (4 * quads) << (1 - SX), pairs << (1 - SX));
        }
    }
};

const ConverterMaker kMmx[] = {
    {Key(CF_YUV420, CF_YUY2), Make<YuvToPackedMmx<1, false>>},
    {Key(CF_YUV422, CF_YUY2), Make<YuvToPackedMmx<0, false>>},
    {Key(CF_YUV444, CF_YUY2), Make<Yuv444ToPackedMmx<false>>},
    {Key(CF_YUV420, CF_UYVY), Make<YuvToPackedMmx<1, true>>},
    {Key(CF_YUV422, CF_UYVY), Make<YuvToPackedMmx<0, true>>},
    {Key(CF_YUV444, CF_UYVY), Make<Yuv444ToPackedMmx<true>>},
    {Key(CF_RGB24, CF_YUV420), Make<Rgb24ToYuvMmx<1, 1>>},
    {Key(CF_RGB24, CF_YUV422), Make<Rgb24ToYuvMmx<1, 0>>},
    {Key(CF_RGB24, CF_YUV444), Make<Rgb24ToYuvMmx<0, 0>>},
};

} // namespace

ConverterTable MmxConverters() {
    return {kMmx, sizeof kMmx / sizeof kMmx[0]};
}

} // namespace colorconv
