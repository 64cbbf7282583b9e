// Colour converters, row flip and rectangle copy.
//
// Every converter is plain integer arithmetic without tables: chroma is
// upsampled by repetition and downsampled by dropping samples, results are
// clamped by comparison and 16-bit RGB is truncated. Each (source,
// destination) pair is one class, instantiated from a kernel template, so no
// per-pixel branching on format remains.

#include "colorfmt.h"

#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <mmintrin.h>
#include <new>

#include "xlib.h"
#include "xmalloc.h"

// The MMX kernels are compiled for MMX whatever the target's baseline; the
// factory only runs them when the processor reports MMX.
#define CX_MMX __attribute__((target("mmx")))
// The SSE2 kernels likewise; the factory runs them only when the processor
// reports SSE2 (and MMX, so clearing the MMX bit forces the plain classes).
#define CX_SSE2 __attribute__((target("sse2")))

namespace {

// ---------------------------------------------------------------------------
// Geometry helpers

inline const uint8_t* Line(const uint8_t* plane, int32_t stride, uint32_t line) {
    return plane + static_cast<ptrdiff_t>(stride) * static_cast<ptrdiff_t>(line);
}

inline uint8_t* Line(uint8_t* plane, int32_t stride, uint32_t line) {
    return plane + static_cast<ptrdiff_t>(stride) * static_cast<ptrdiff_t>(line);
}

// Chroma stride of a planar Y/Cb/Cr picture from its luma stride; sx is the
// horizontal chroma shift (1 for 4:2:0 and 4:2:2, 0 for 4:4:4).
inline int32_t ChromaStride(int32_t stride, int sx) {
    return sx ? stride / 2 : stride;
}

// ---------------------------------------------------------------------------
// Y/Cb/Cr -> RGB arithmetic, 13 fractional bits, ">> 13" arithmetic.

struct ChromaTerms {
    int32_t r, g, b;
};

inline ChromaTerms TermsOf(int32_t cb, int32_t cr) {
    cb -= 128;
    cr -= 128;
    return {13072 * cr - 9 * cb, -3205 * cb - 6660 * cr, 16527 * cb + 9 * cr};
}

inline int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct Rgb {
    int32_t r, g, b;
};

inline Rgb ToRgb(int32_t y, const ChromaTerms& c) {
    const int32_t t = (y - 16) * 9539 + 4096;
    return {Clamp255((t + c.r) >> 13), Clamp255((t + c.g) >> 13), Clamp255((t + c.b) >> 13)};
}

// Packers: store pixel x of a destination line.
struct PackRgb32 {
    static void Put(uint8_t* line, uint32_t x, const Rgb& c) {
        uint8_t* d = line + 4 * static_cast<size_t>(x);
        d[0] = static_cast<uint8_t>(c.b);
        d[1] = static_cast<uint8_t>(c.g);
        d[2] = static_cast<uint8_t>(c.r);
        d[3] = 0;
    }
};

struct PackRgb24 {
    static void Put(uint8_t* line, uint32_t x, const Rgb& c) {
        uint8_t* d = line + 3 * static_cast<size_t>(x);
        d[0] = static_cast<uint8_t>(c.b);
        d[1] = static_cast<uint8_t>(c.g);
        d[2] = static_cast<uint8_t>(c.r);
    }
};

inline void PutWord(uint8_t* line, uint32_t x, uint32_t w) {
    uint8_t* d = line + 2 * static_cast<size_t>(x);
    d[0] = static_cast<uint8_t>(w);
    d[1] = static_cast<uint8_t>(w >> 8);
}

struct PackRgb565 {
    static void Put(uint8_t* line, uint32_t x, const Rgb& c) {
        PutWord(line, x, (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
    }
};

struct PackRgb555 {
    static void Put(uint8_t* line, uint32_t x, const Rgb& c) {
        PutWord(line, x, (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
    }
};

// Planar Y/Cb/Cr -> RGB. SX/SY: chroma shifts (4:2:0 1/1, 4:2:2 1/0,
// 4:4:4 0/0). One chroma sample serves a (1 << SX) x (1 << SY) block, whose
// lines are walked together so the sample's terms are computed once; only
// whole blocks are converted.
template <int SX, int SY> struct YuvRows {
    const uint8_t* lum[2];
    const uint8_t* cb;
    const uint8_t* cr;
    uint8_t* dst[2];

    // Block row j of p.
    YuvRows(const ColorConvertParams& p, uint32_t j) {
        const int32_t cs = ChromaStride(p.srcStride, SX);
        cb = Line(p.srcPlanes[1], cs, j);
        cr = Line(p.srcPlanes[2], cs, j);
        lum[0] = Line(p.srcPlanes[0], p.srcStride, j << SY);
        lum[1] = SY ? lum[0] + p.srcStride : lum[0];
        dst[0] = Line(p.dstPlanes[0], p.dstStride, j << SY);
        dst[1] = SY ? dst[0] + p.dstStride : dst[0];
    }
};

// Blocks [first, last) of one block row.
template <int SX, int SY, class Pack>
void RgbFromYuvBlocks(const YuvRows<SX, SY>& r, uint32_t first, uint32_t last) {
    const uint8_t* __restrict lum0 = r.lum[0];
    const uint8_t* __restrict lum1 = r.lum[1];
    uint8_t* __restrict dst0 = r.dst[0];
    uint8_t* __restrict dst1 = r.dst[1];
    for (uint32_t i = first; i < last; ++i) {
        const ChromaTerms c = TermsOf(r.cb[i], r.cr[i]);
        const uint32_t x = i << SX;
        Pack::Put(dst0, x, ToRgb(lum0[x], c));
        if (SX)
            Pack::Put(dst0, x + 1, ToRgb(lum0[x + 1], c));
        if (SY) {
            Pack::Put(dst1, x, ToRgb(lum1[x], c));
            if (SX)
                Pack::Put(dst1, x + 1, ToRgb(lum1[x + 1], c));
        }
    }
}

template <int SX, int SY, class Pack> struct YuvToRgb {
    static void Run(const ColorConvertParams& p) {
        const uint32_t rows = p.height >> SY;
        for (uint32_t j = 0; j < rows; ++j)
            RgbFromYuvBlocks<SX, SY, Pack>(YuvRows<SX, SY>(p, j), 0, p.width >> SX);
    }
};

// ---------------------------------------------------------------------------
// Planar Y/Cb/Cr -> packed 4:2:2 (YUY2 Y0 Cb Y1 Cr, UYVY Cb Y0 Cr Y1).

inline void PutPair(uint8_t* d, bool uyvy, uint8_t y0, uint8_t y1, uint8_t cb, uint8_t cr) {
    if (uyvy) {
        d[0] = cb;
        d[1] = y0;
        d[2] = cr;
        d[3] = y1;
    } else {
        d[0] = y0;
        d[1] = cb;
        d[2] = y1;
        d[3] = cr;
    }
}

// Pixel pairs [first, last) of one line group (1 << SY lines sharing chroma
// line j). Pair i takes chroma column i (4:2:0, 4:2:2) or 2i (4:4:4).
template <int SX, int SY, bool UYVY>
void PackedPairs(const ColorConvertParams& p, uint32_t j, uint32_t first, uint32_t last) {
    const int32_t cs = ChromaStride(p.srcStride, SX);
    const uint8_t* cb = Line(p.srcPlanes[1], cs, j);
    const uint8_t* cr = Line(p.srcPlanes[2], cs, j);
    for (uint32_t dy = 0; dy < (1u << SY); ++dy) {
        const uint32_t y = (j << SY) + dy;
        const uint8_t* lum = Line(p.srcPlanes[0], p.srcStride, y);
        uint8_t* dst = Line(p.dstPlanes[0], p.dstStride, y);
        for (uint32_t i = first; i < last; ++i) {
            const uint32_t c = i << (1 - SX);
            PutPair(dst + 4 * static_cast<size_t>(i), UYVY, lum[2 * i], lum[2 * i + 1], cb[c],
                    cr[c]);
        }
    }
}

template <int SX, int SY, bool UYVY> struct YuvToPacked {
    static void Run(const ColorConvertParams& p) {
        const uint32_t rows = p.height >> SY;
        for (uint32_t j = 0; j < rows; ++j)
            PackedPairs<SX, SY, UYVY>(p, j, 0, p.width / 2);
    }
};

// Y/Cb/Cr -> packed by whole groups of Kernel::kGroup pixels per line:
// Kernel::ConvertLine(lum, cb, cr, dst, groups) per line, then the pixel
// pairs right of the last whole group with the plain arithmetic, so the SIMD
// classes cover what the plain ones do (a width that is not a multiple of the
// group would otherwise leave stale columns at the right edge). With no whole
// group or no line (pair) the plain class runs instead.
template <int SX, int SY, bool UYVY, class Kernel>
void PackedByGroups(const ColorConvertParams& p) {
    const uint32_t groups = p.width / Kernel::kGroup;
    const uint32_t rows = p.height >> SY;
    if (groups == 0 || rows == 0) {
        YuvToPacked<SX, SY, UYVY>::Run(p);
        return;
    }
    const int32_t cs = ChromaStride(p.srcStride, SX);
    for (uint32_t y = 0; y < (rows << SY); ++y)
        Kernel::ConvertLine(Line(p.srcPlanes[0], p.srcStride, y), Line(p.srcPlanes[1], cs, y >> SY),
                            Line(p.srcPlanes[2], cs, y >> SY), Line(p.dstPlanes[0], p.dstStride, y),
                            groups);
    const uint32_t covered = groups * (Kernel::kGroup / 2), pairs = p.width / 2;
    if (covered < pairs)
        for (uint32_t j = 0; j < rows; ++j)
            PackedPairs<SX, SY, UYVY>(p, j, covered, pairs);
}

// ---------------------------------------------------------------------------
// Planar Y/Cb/Cr -> YV12: luma copied, chroma (i, j) from source chroma
// (i << (1 - SX), j << (1 - SY)).

template <int SX, int SY> struct YuvToYv12 {
    static void Run(const ColorConvertParams& p) {
        const uint32_t w = p.width, h = p.height;
        if (w == 0)
            return;
        const int32_t ds = p.dstStride;
        // Lines that abut on both sides (stride == width) form one block.
        if (h != 0 && p.srcStride == ds && static_cast<uint32_t>(ds) == w)
            std::memcpy(p.dstPlanes[0], p.srcPlanes[0], static_cast<size_t>(w) * h);
        else
            for (uint32_t y = 0; y < h; ++y)
                std::memcpy(Line(p.dstPlanes[0], ds, y), Line(p.srcPlanes[0], p.srcStride, y), w);
        if (w < 2)
            return; // no chroma column
        const int64_t lumaBytes = static_cast<int64_t>(h) * ds;
        uint8_t* crPlane = p.dstPlanes[0] + lumaBytes;
        uint8_t* cbPlane = crPlane + lumaBytes / 4;
        const int32_t cs = ChromaStride(p.srcStride, SX);
        const int32_t dcs = ds / 2;
        if (SX && SY && h >= 2 && cs == dcs && static_cast<uint32_t>(dcs) == w / 2) {
            const size_t bytes = static_cast<size_t>(w / 2) * (h / 2);
            std::memcpy(cbPlane, p.srcPlanes[1], bytes);
            std::memcpy(crPlane, p.srcPlanes[2], bytes);
            return;
        }
        for (uint32_t j = 0; j < h / 2; ++j) {
            const uint8_t* cb = Line(p.srcPlanes[1], cs, j << (1 - SY));
            const uint8_t* cr = Line(p.srcPlanes[2], cs, j << (1 - SY));
            uint8_t* dcb = Line(cbPlane, dcs, j);
            uint8_t* dcr = Line(crPlane, dcs, j);
            if (SX) { // whole chroma lines
                std::memcpy(dcb, cb, w / 2);
                std::memcpy(dcr, cr, w / 2);
                continue;
            }
            for (uint32_t i = 0; i < w / 2; ++i) {
                dcb[i] = cb[2 * i];
                dcr[i] = cr[2 * i];
            }
        }
    }
};

// ---------------------------------------------------------------------------
// RGB -> planar Y/Cb/Cr. Results always lie in 16..235 / 16..240.

inline uint8_t LumaOf(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(((2104 * r + 4130 * g + 802 * b + 4096) >> 13) + 16);
}
inline uint8_t CbOf(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(((3598 * b - 2382 * g - 1216 * r + 4096) >> 13) + 128);
}
inline uint8_t CrOf(int32_t r, int32_t g, int32_t b) {
    return static_cast<uint8_t>(((3598 * r - 3015 * g - 583 * b + 4096) >> 13) + 128);
}

// Blocks [first, last) of (1 << SX) x (1 << SY) pixels in block row j; each
// block's chroma comes from its top-left pixel. BPP: 3 (B G R) or 4 (B G R x).
template <int BPP, int SX, int SY>
void RgbBlocks(const ColorConvertParams& p, uint32_t j, uint32_t first, uint32_t last) {
    const int32_t ds = p.dstStride;
    const int32_t dcs = ChromaStride(ds, SX);
    uint8_t* cb = Line(p.dstPlanes[1], dcs, j);
    uint8_t* cr = Line(p.dstPlanes[2], dcs, j);
    for (uint32_t dy = 0; dy < (1u << SY); ++dy) {
        const uint32_t y = (j << SY) + dy;
        const uint8_t* src = Line(p.srcPlanes[0], p.srcStride, y);
        uint8_t* lum = Line(p.dstPlanes[0], ds, y);
        for (uint32_t i = first; i < last; ++i) {
            for (uint32_t dx = 0; dx < (1u << SX); ++dx) {
                const uint32_t x = (i << SX) + dx;
                const uint8_t* s = src + BPP * static_cast<size_t>(x);
                lum[x] = LumaOf(s[2], s[1], s[0]);
                if (dy == 0 && dx == 0) {
                    cb[i] = CbOf(s[2], s[1], s[0]);
                    cr[i] = CrOf(s[2], s[1], s[0]);
                }
            }
        }
    }
}

template <int BPP, int SX, int SY> struct RgbToYuv {
    static void Run(const ColorConvertParams& p) {
        const uint32_t rows = p.height >> SY;
        for (uint32_t j = 0; j < rows; ++j)
            RgbBlocks<BPP, SX, SY>(p, j, 0, p.width >> SX);
    }
};

// ---------------------------------------------------------------------------
// MMX kernels. Loads and stores go through memcpy (no alignment assumed).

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

// ---------------------------------------------------------------------------
// SSE2 kernels: Y/Cb/Cr -> RGB, 8 pixels per step, the plain class's
// arithmetic and coverage (the columns after the last step go through the
// scalar code).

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

// Two signed 16-bit words as one 32-bit lane (lo in the low word).
constexpr int32_t WordPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 |
                                (static_cast<uint32_t>(lo) & 0xFFFF));
}

inline CX_SSE2 void StoreHigh64x(uint8_t* p, __m128i v) {
    Store64x(p, _mm_unpackhi_epi64(v, v));
}

// Bytes R, G, B of 16 pixels (pixel order) -> pixels 4k..4k+3 as dwords
// B G R 0 in q0..q3.
struct Bgr0 {
    __m128i q0, q1, q2, q3;
    CX_SSE2 Bgr0(__m128i r, __m128i g, __m128i b) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
        const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
        q0 = _mm_unpacklo_epi16(bgLo, r0Lo);
        q1 = _mm_unpackhi_epi16(bgLo, r0Lo);
        q2 = _mm_unpacklo_epi16(bgHi, r0Hi);
        q3 = _mm_unpackhi_epi16(bgHi, r0Hi);
    }
};

// Packers of 8 pixels from clamped words R, G, B (0..255 in each lane).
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
    // 16 pixels from clamped bytes R, G, B (pixel order).
    static constexpr uint32_t kTail16 = 0;
    static CX_SSE2 void Put16(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const Bgr0 q(r, g, b);
        Store128x(d, q.q0);
        Store128x(d + 16, q.q1);
        Store128x(d + 32, q.q2);
        Store128x(d + 48, q.q3);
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
    static constexpr uint32_t kTail16 = 1;
    static CX_SSE2 void Put16(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const Bgr0 q(r, g, b);
        Put4(d, q.q0);
        Put4(d + 12, q.q1);
        Put4(d + 24, q.q2);
        Put4(d + 36, q.q3);
    }
    // 4 pixels B G R 0 -> 12 bytes at d (and 2 bytes after them).
    static CX_SSE2 void Put4(uint8_t* d, __m128i bgr0) {
        const __m128i v = Squeeze(bgr0);
        Store64x(d, v);
        StoreHigh64x(d + 6, v);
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
    // Bytes: high R7..R3 G7..G5, low G4..G2 B7..B3.
    static constexpr uint32_t kTail16 = 0;
    static CX_SSE2 void Put16(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i hi = _mm_or_si128(_mm_and_si128(r, _mm_set1_epi8(char(0xF8))),
                                        _mm_and_si128(_mm_srli_epi16(g, 5), _mm_set1_epi8(0x07)));
        const __m128i lo =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(g, 3), _mm_set1_epi8(char(0xE0))),
                         _mm_and_si128(_mm_srli_epi16(b, 3), _mm_set1_epi8(0x1F)));
        Store128x(d, _mm_unpacklo_epi8(lo, hi));
        Store128x(d + 16, _mm_unpackhi_epi8(lo, hi));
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
    // Bytes: high 0 R7..R3 G7 G6, low G5..G3 B7..B3.
    static constexpr uint32_t kTail16 = 0;
    static CX_SSE2 void Put16(uint8_t* d, __m128i r, __m128i g, __m128i b) {
        const __m128i hi = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(r, 1), _mm_set1_epi8(0x7C)),
                                        _mm_and_si128(_mm_srli_epi16(g, 6), _mm_set1_epi8(0x03)));
        const __m128i lo =
            _mm_or_si128(_mm_and_si128(_mm_slli_epi16(g, 2), _mm_set1_epi8(char(0xE0))),
                         _mm_and_si128(_mm_srli_epi16(b, 3), _mm_set1_epi8(0x1F)));
        Store128x(d, _mm_unpacklo_epi8(lo, hi));
        Store128x(d + 16, _mm_unpackhi_epi8(lo, hi));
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

// SSE2 4:2:0 / 4:2:2 -> RGB, 16 pixels (8 chroma samples) per step and line.
// Every sum is formed as 8 * S in a 32-bit lane, S = 9539 * Y + (chroma
// term) + (all constants), so the high word of the lane is S >> 13 (an int16
// in -300..560 for 8-bit inputs); packuswb then clamps it to 0..255 exactly.
// Luma words Y0 Y1 .. Y7 (scaled by 8) as lanes (Y2k, Y2k+1): pmaddwd against
// (9539, 0) gives the even pixels, against (0, 9539) the odd ones, each lane k
// next to chroma sample k. The chroma lanes are computed once per sample
// (once per two lines for 4:2:0).
template <int SY, class Pack> struct YuvPairsToRgbSse2 {
    using Out = typename Sse2For<Pack>::Type;
    static constexpr size_t kBpp = Out::kBytes;

    // All constants of one channel, times 8: rounding, luma offset 16, chroma
    // offset 128 for both chroma coefficients (cr, cb).
    static constexpr int32_t Bias8(int32_t cr, int32_t cb) {
        return 8 * (4096 - 16 * 9539 - 128 * cr - 128 * cb);
    }

    struct Terms { // 8 * (chroma term + constants), samples 0..3 and 4..7
        __m128i rLo, rHi, gLo, gHi, bLo, bHi;
    };

    static CX_SSE2 Terms TermsAt(const uint8_t* cb, const uint8_t* cr) {
        const __m128i zero = _mm_setzero_si128();
        // Words 8Cr 8Cb per lane, samples 0..3 and 4..7.
        const __m128i vu = _mm_unpacklo_epi8(Load64x(cr), Load64x(cb));
        const __m128i lo = _mm_slli_epi16(_mm_unpacklo_epi8(vu, zero), 3);
        const __m128i hi = _mm_slli_epi16(_mm_unpackhi_epi8(vu, zero), 3);
        const __m128i kr = _mm_set1_epi32(WordPair(13072, -9));
        const __m128i kg = _mm_set1_epi32(WordPair(-6660, -3205));
        const __m128i kb = _mm_set1_epi32(WordPair(9, 16527));
        const __m128i br = _mm_set1_epi32(Bias8(13072, -9));
        const __m128i bg = _mm_set1_epi32(Bias8(-6660, -3205));
        const __m128i bb = _mm_set1_epi32(Bias8(9, 16527));
        Terms t;
        t.rLo = _mm_add_epi32(_mm_madd_epi16(lo, kr), br);
        t.rHi = _mm_add_epi32(_mm_madd_epi16(hi, kr), br);
        t.gLo = _mm_add_epi32(_mm_madd_epi16(lo, kg), bg);
        t.gHi = _mm_add_epi32(_mm_madd_epi16(hi, kg), bg);
        t.bLo = _mm_add_epi32(_mm_madd_epi16(lo, kb), bb);
        t.bHi = _mm_add_epi32(_mm_madd_epi16(hi, kb), bb);
        return t;
    }

    // High words of even + c (low word of each result lane) and odd + c
    // (high word): 8 results in pixel order.
    static CX_SSE2 __m128i Merge(__m128i even, __m128i odd, __m128i c) {
        return _mm_or_si128(_mm_srli_epi32(_mm_add_epi32(even, c), 16),
                            _mm_and_si128(_mm_add_epi32(odd, c), _mm_set1_epi32(-65536)));
    }

    static CX_SSE2 void Pixels16(const uint8_t* lum, uint8_t* dst, const Terms& c) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i y = Load128x(lum);
        const __m128i yLo = _mm_slli_epi16(_mm_unpacklo_epi8(y, zero), 3);
        const __m128i yHi = _mm_slli_epi16(_mm_unpackhi_epi8(y, zero), 3);
        const __m128i ke = _mm_set1_epi32(WordPair(9539, 0)),
                      ko = _mm_set1_epi32(WordPair(0, 9539));
        const __m128i eLo = _mm_madd_epi16(yLo, ke), oLo = _mm_madd_epi16(yLo, ko);
        const __m128i eHi = _mm_madd_epi16(yHi, ke), oHi = _mm_madd_epi16(yHi, ko);
        const __m128i r = _mm_packus_epi16(Merge(eLo, oLo, c.rLo), Merge(eHi, oHi, c.rHi));
        const __m128i g = _mm_packus_epi16(Merge(eLo, oLo, c.gLo), Merge(eHi, oHi, c.gHi));
        const __m128i b = _mm_packus_epi16(Merge(eLo, oLo, c.bLo), Merge(eHi, oHi, c.bHi));
        Out::Put16(dst, r, g, b);
    }

    static CX_SSE2 void Run(const ColorConvertParams& p) {
        const uint32_t cols = p.width >> 1, rows = p.height >> SY;
        const uint32_t covered = cols << 1;
        const uint32_t steps = covered > Out::kTail16 ? (covered - Out::kTail16) / 16 : 0;
        for (uint32_t j = 0; j < rows; ++j) {
            const YuvRows<1, SY> r(p, j);
            for (uint32_t s = 0; s < steps; ++s) {
                const Terms c = TermsAt(r.cb + 8 * s, r.cr + 8 * s);
                Pixels16(r.lum[0] + 16 * s, r.dst[0] + 16 * kBpp * s, c);
                if (SY)
                    Pixels16(r.lum[1] + 16 * s, r.dst[1] + 16 * kBpp * s, c);
            }
            RgbFromYuvBlocks<1, SY, Pack>(r, 8 * steps, cols);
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

// ---------------------------------------------------------------------------
// Classes and the factory

template <class Kernel> class Converter final : public CxColorConverter {
public:
    void Convert(const ColorConvertParams& p) const override { Kernel::Run(p); }
};

using Maker = CxColorConverter* (*)();

template <class Kernel> CxColorConverter* Make() {
    return new (std::nothrow) Converter<Kernel>;
}

constexpr uint32_t Key(uint32_t src, uint32_t dst) {
    return (src & 0xFFFF) << 16 | (dst & 0xFFFF);
}

struct ConverterEntry {
    uint32_t key;
    Maker plain;
    Maker mmx;  // null: no MMX class for the pair
    Maker sse2; // null: no SSE2 class for the pair
};

// Entry of a Y/Cb/Cr -> RGB pair: plain and SSE2 classes.
template <int SX, int SY, class Pack>
constexpr ConverterEntry RgbEntry(uint32_t src, uint32_t dst) {
    if constexpr (SX != 0)
        return {Key(src, dst), Make<YuvToRgb<SX, SY, Pack>>, nullptr,
                Make<YuvPairsToRgbSse2<SY, Pack>>};
    return {Key(src, dst), Make<YuvToRgb<SX, SY, Pack>>, nullptr, Make<Yuv444ToRgbSse2<Pack>>};
}

const ConverterEntry kConverters[] = {
    RgbEntry<1, 1, PackRgb32>(CF_YUV420, CF_RGB32),
    RgbEntry<1, 0, PackRgb32>(CF_YUV422, CF_RGB32),
    RgbEntry<0, 0, PackRgb32>(CF_YUV444, CF_RGB32),
    RgbEntry<1, 1, PackRgb24>(CF_YUV420, CF_RGB24),
    RgbEntry<1, 0, PackRgb24>(CF_YUV422, CF_RGB24),
    RgbEntry<0, 0, PackRgb24>(CF_YUV444, CF_RGB24),
    RgbEntry<1, 1, PackRgb565>(CF_YUV420, CF_RGB565),
    RgbEntry<1, 0, PackRgb565>(CF_YUV422, CF_RGB565),
    RgbEntry<0, 0, PackRgb565>(CF_YUV444, CF_RGB565),
    RgbEntry<1, 1, PackRgb555>(CF_YUV420, CF_RGB555),
    RgbEntry<1, 0, PackRgb555>(CF_YUV422, CF_RGB555),
    RgbEntry<0, 0, PackRgb555>(CF_YUV444, CF_RGB555),
    {Key(CF_YUV420, CF_YUY2), Make<YuvToPacked<1, 1, false>>, Make<YuvToPackedMmx<1, false>>,
     Make<YuvToPackedSse2<1, false>>},
    {Key(CF_YUV422, CF_YUY2), Make<YuvToPacked<1, 0, false>>, Make<YuvToPackedMmx<0, false>>,
     Make<YuvToPackedSse2<0, false>>},
    {Key(CF_YUV444, CF_YUY2), Make<YuvToPacked<0, 0, false>>, Make<Yuv444ToPackedMmx<false>>,
     Make<Yuv444ToPackedSse2<false>>},
    {Key(CF_YUV420, CF_UYVY), Make<YuvToPacked<1, 1, true>>, Make<YuvToPackedMmx<1, true>>,
     Make<YuvToPackedSse2<1, true>>},
    {Key(CF_YUV422, CF_UYVY), Make<YuvToPacked<1, 0, true>>, Make<YuvToPackedMmx<0, true>>,
     Make<YuvToPackedSse2<0, true>>},
    {Key(CF_YUV444, CF_UYVY), Make<YuvToPacked<0, 0, true>>, Make<Yuv444ToPackedMmx<true>>,
     Make<Yuv444ToPackedSse2<true>>},
    {Key(CF_YUV420, CF_YV12), Make<YuvToYv12<1, 1>>, nullptr, nullptr},
    {Key(CF_YUV422, CF_YV12), Make<YuvToYv12<1, 0>>, nullptr, nullptr},
    {Key(CF_YUV444, CF_YV12), Make<YuvToYv12<0, 0>>, nullptr, nullptr},
    {Key(CF_RGB32, CF_YUV420), Make<RgbToYuv<4, 1, 1>>, nullptr, nullptr},
    {Key(CF_RGB32, CF_YUV422), Make<RgbToYuv<4, 1, 0>>, nullptr, nullptr},
    {Key(CF_RGB32, CF_YUV444), Make<RgbToYuv<4, 0, 0>>, nullptr, nullptr},
    {Key(CF_RGB24, CF_YUV420), Make<RgbToYuv<3, 1, 1>>, Make<Rgb24ToYuvMmx<1, 1>>, nullptr},
    {Key(CF_RGB24, CF_YUV422), Make<RgbToYuv<3, 1, 0>>, Make<Rgb24ToYuvMmx<1, 0>>, nullptr},
    {Key(CF_RGB24, CF_YUV444), Make<RgbToYuv<3, 0, 0>>, Make<Rgb24ToYuvMmx<0, 0>>, nullptr},
};

// SSE2 classes run only where the processor probe found SSE2.
bool HasSse2() {
    return (CxSystemInfo.cpuFeatures & kCpuSse2) != 0;
}

const ConverterEntry* Find(uint32_t key) {
    for (const ConverterEntry& e : kConverters)
        if (e.key == key)
            return &e;
    return nullptr;
}

} // namespace

void CxColorConverter::Release() {
    delete this;
}

CxColorConverter* CreateColorConverterVariant(uint32_t srcFormat, uint32_t dstFormat,
                                              ColorConverterVariant variant) {
    const ConverterEntry* e = Find(Key(srcFormat, dstFormat));
    if (!e)
        return nullptr;
    Maker make = e->plain;
    if (variant == kColorConvertMmx)
        make = e->mmx;
    else if (variant == kColorConvertSse2)
        make = e->sse2;
    return make ? make() : nullptr;
}

CxColorConverter* ColorConvertParams::CreateConverter() const {
    if (flags & 1)
        CX_THROW(kCxLibraryError, kCxErrCreateFailed);
    const ConverterEntry* e = Find(Key(srcFormat, dstFormat));
    if (e && (CxSystemInfo.cpuFeatures & kCpuMmx)) {
        // The widest class first; a failure falls through to the next.
        const Maker simd[] = {HasSse2() ? e->sse2 : nullptr, e->mmx};
        for (Maker make : simd) {
            if (!make)
                continue;
            try {
                if (CxColorConverter* c = make())
                    return c;
            } catch (const CxException&) {
            }
        }
    }
    if (!e)
        CX_THROW(kCxLibraryError, kCxErrCreateFailed);
    CxColorConverter* c = e->plain();
    if (!c)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    return c;
}

void FlipRowsInPlace(uint8_t* first, uint32_t rowBytes, uint32_t rows, int32_t stride) {
    if (rows < 2 || stride <= 0)
        return;
    uint8_t* p = first;
    uint8_t* q = first + static_cast<ptrdiff_t>(rows - 1) * stride;
    while (p < q) {
        CxMemoryOps.Swap(p, q, rowBytes);
        p += stride;
        q -= stride;
    }
}

void PlaneCopy::Run() const {
    const uint8_t* s = source;
    uint8_t* d = destination;
    for (uint32_t i = 0; i < lines; ++i) {
        std::memmove(d, s, bytesPerLine);
        s += sourceStride;
        d += destinationStride;
    }
}
