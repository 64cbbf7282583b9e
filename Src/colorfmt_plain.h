// Colour converters: the plain kernels, and what every variant shares.
//
// Every converter is plain integer arithmetic without tables: chroma is
// upsampled by repetition and downsampled by dropping samples, results are
// clamped by comparison and 16-bit RGB is truncated. Each (source,
// destination) pair is one class, instantiated from a kernel template, so no
// per-pixel branching on format remains. The MMX, SSE2 and AVX2 kernels
// (colorfmt_mmx.cpp, colorfmt_sse2.cpp, colorfmt_avx2.cpp, colorfmt_simd.h)
// use these for the pixels right of their last whole group, so that they
// cover what the plain classes cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "colorfmt.h"

namespace colorconv {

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
// Classes and the variant tables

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

// The classes of one variant: (pair key, maker); a pair the variant does not
// serve has no entry.
struct ConverterMaker {
    uint32_t key;
    Maker make;
};
struct ConverterTable {
    const ConverterMaker* entries;
    size_t count;
};
// The Y/Cb/Cr -> RGB pairs as table entries, in one order for every variant
// that serves them; Kernel<SX, SY, Pack> is the variant's class for chroma
// shifts SX, SY (4:2:0 1/1, 4:2:2 1/0, 4:4:4 0/0) and a packer.
#define LM_RGB_CONVERTER_MAKERS(Kernel)                                                            \
    {Key(CF_YUV420, CF_RGB32), Make<Kernel<1, 1, PackRgb32>>},                                     \
        {Key(CF_YUV422, CF_RGB32), Make<Kernel<1, 0, PackRgb32>>},                                 \
        {Key(CF_YUV444, CF_RGB32), Make<Kernel<0, 0, PackRgb32>>},                                 \
        {Key(CF_YUV420, CF_RGB24), Make<Kernel<1, 1, PackRgb24>>},                                 \
        {Key(CF_YUV422, CF_RGB24), Make<Kernel<1, 0, PackRgb24>>},                                 \
        {Key(CF_YUV444, CF_RGB24), Make<Kernel<0, 0, PackRgb24>>},                                 \
        {Key(CF_YUV420, CF_RGB565), Make<Kernel<1, 1, PackRgb565>>},                               \
        {Key(CF_YUV422, CF_RGB565), Make<Kernel<1, 0, PackRgb565>>},                               \
        {Key(CF_YUV444, CF_RGB565), Make<Kernel<0, 0, PackRgb565>>},                               \
        {Key(CF_YUV420, CF_RGB555), Make<Kernel<1, 1, PackRgb555>>},                               \
        {Key(CF_YUV422, CF_RGB555), Make<Kernel<1, 0, PackRgb555>>}, {                             \
        Key(CF_YUV444, CF_RGB555), Make<Kernel<0, 0, PackRgb555>>                                  \
    }

ConverterTable PlainConverters();
ConverterTable MmxConverters();
ConverterTable Sse2Converters();
ConverterTable Avx2Converters();

} // namespace colorconv
