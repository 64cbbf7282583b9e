// Colour converters: arithmetic anchors, coverage and byte exactness of every
// class against a per-pixel model, factory selection and failures, row flip
// and rectangle copy.

#include "colorfmt.h"

#include <gtest/gtest.h>

#include <typeindex>
#include <typeinfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xlib.h"

namespace {

// ---------------------------------------------------------------------------
// Per-pixel model, written per destination sample.

int FloorDiv8192(int v) {
    // C++ division truncates toward zero, so negative values are pushed down first. -1 gives
    // -(8192 / 8192) = -1 and -8192 also gives -1, while -8193 gives -2. This matches an
    // arithmetic right shift by 13.
    return v >= 0 ? v / 8192 : -((-v + 8191) / 8192);
}
int Clamp(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

struct Rgb {
    int r, g, b;
};
struct Yuv {
    int y, cb, cr;
};

Rgb ModelRgb(Yuv s) {
    // Coefficients are scaled by 8192 and the 4096 adds one half before the floor. For luma 126
    // with neutral chroma, 110 * 9539 + 4096 = 1053386, and dividing by 8192 gives 128 on all
    // three channels. Results can leave the byte range, as luma 255 gives 278, so each channel is
    // clamped.
    const int t = (s.y - 16) * 9539 + 4096, u = s.cb - 128, v = s.cr - 128;
    return {Clamp(FloorDiv8192(t + 13072 * v - 9 * u)),
            Clamp(FloorDiv8192(t - 3205 * u - 6660 * v)),
            Clamp(FloorDiv8192(t + 16527 * u + 9 * v))};
}

Yuv ModelYuv(Rgb c) {
    // The three weights in each chroma row add up to zero, so any grey gives exactly 128. No clamp
    // is needed, since byte input stays within 16 to 235 for luma and 16 to 240 for chroma. Pure
    // red shows why the floor matters: -310080 + 4096 = -305984 floors to -38 and gives a Cb of
    // 90, where truncation would give 91.
    return {FloorDiv8192(2104 * c.r + 4130 * c.g + 802 * c.b + 4096) + 16,
            FloorDiv8192(3598 * c.b - 2382 * c.g - 1216 * c.r + 4096) + 128,
            FloorDiv8192(3598 * c.r - 3015 * c.g - 583 * c.b + 4096) + 128};
}

bool IsPlanar(uint32_t f) {
    // CF_YV12 is left out although its samples are planar, because it lives in one buffer and
    // takes a single destination pointer.
    return f == CF_YUV420 || f == CF_YUV422 || f == CF_YUV444;
}
int ShiftX(uint32_t f) {
    // Meaningful for the three planar formats only. Callers test IsPlanar first or know that this
    // side of the pair is planar.
    return f == CF_YUV444 ? 0 : 1;
}
int ShiftY(uint32_t f) {
    return f == CF_YUV420 ? 1 : 0;
}
int BytesPerPixel(uint32_t f) {
    switch (f) {
    case CF_RGB32:
        return 4;
    case CF_RGB24:
        return 3;
    case CF_YUY2:
    case CF_UYVY:
    case CF_RGB565:
    case CF_RGB555:
        return 2;
    default:
        // For CF_YV12 and the planar formats this counts the luma bytes of a pixel.
        return 1;
    }
}

// A plane inside an arena with guard bytes on both sides.
constexpr size_t kGuard = 64;
// Fills the guards, the row padding and the picture area alike, so a sample the converter skips
// shows up as clearly as a stray write.
constexpr uint8_t kUntouched = 0xA5;

struct Plane {
    std::vector<uint8_t> arena;
    int32_t stride = 0;
    uint8_t* data() { return arena.data() + kGuard; }
    const uint8_t* data() const { return arena.data() + kGuard; }
    // x counts bytes, not pixels, so packed formats multiply by their pixel size first. The row
    // product is widened to size_t before it is used as an index.
    uint8_t& at(uint32_t x, uint32_t y) { return data()[size_t(y) * stride + x]; }
    uint8_t at(uint32_t x, uint32_t y) const { return data()[size_t(y) * stride + x]; }
};

Plane MakePlane(size_t bytes, int32_t stride) {
    Plane p;
    p.arena.assign(bytes + 2 * kGuard, kUntouched);
    p.stride = stride;
    return p;
}

// Source planes hold exactly their lines (no guard), so a read past the
// picture is a heap overflow under AddressSanitizer.
struct Source {
    std::vector<uint8_t> plane[3];
    int32_t stride = 0, chromaStride = 0;
    // A subsampled plane can be empty, as for a 1 x 1 4:2:0 picture, and the converter is then
    // handed a null pointer.
    const uint8_t* ptr(int i) const { return plane[i].empty() ? nullptr : plane[i].data(); }
    uint8_t at(int i, uint32_t x, uint32_t y) const {
        return plane[i][size_t(y) * (i ? chromaStride : stride) + x];
    }
};

std::vector<uint8_t> RandomBytes(size_t rowBytes, uint32_t lines, int32_t stride,
                                 std::mt19937& rng) {
    // The last line gets no padding, so 3 lines of 3 bytes with a stride of 4 take 2 * 4 + 3 = 11
    // bytes. Zero lines are handled apart because lines - 1 would wrap around.
    std::vector<uint8_t> v(lines ? size_t(lines - 1) * stride + rowBytes : 0);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

Source MakeSource(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pad, std::mt19937& rng) {
    Source s;
    if (IsPlanar(fmt)) {
        s.stride = int32_t(w + pad);
        // The request carries the luma stride only, so the chroma stride has to follow from it by
        // this same halving. An odd stride rounds down: 15 gives 7, which still holds the 7 chroma
        // samples of a 15-pixel line.
        s.chromaStride = ShiftX(fmt) ? s.stride / 2 : s.stride;
        s.plane[0] = RandomBytes(w, h, s.stride, rng);
        for (int i = 1; i < 3; ++i)
            s.plane[i] = RandomBytes(w >> ShiftX(fmt), h >> ShiftY(fmt), s.chromaStride, rng);
    } else {
        s.stride = int32_t(w * BytesPerPixel(fmt) + pad);
        s.plane[0] = RandomBytes(w * BytesPerPixel(fmt), h, s.stride, rng);
    }
    return s;
}

struct Dest {
    Plane plane[3];
    int32_t stride = 0;
};

Dest MakeDest(uint32_t fmt, uint32_t w, uint32_t h, uint32_t pad) {
    Dest d;
    if (IsPlanar(fmt)) {
        d.stride = int32_t(w + pad);
        const int32_t cs = ShiftX(fmt) ? d.stride / 2 : d.stride;
        d.plane[0] = MakePlane(size_t(h) * d.stride, d.stride);
        for (int i = 1; i < 3; ++i)
            d.plane[i] = MakePlane(size_t(h >> ShiftY(fmt)) * cs, cs);
    } else if (fmt == CF_YV12) {
        d.stride = int32_t(w + pad);
        const size_t luma = size_t(h) * d.stride;
        // One buffer holds luma, then Cr, then Cb at a quarter of the luma size further on. With a
        // 33-byte stride and 6 lines luma is 198 bytes and the quarter is 49, but a chroma plane
        // fills only 3 * 16 = 48. One byte between the planes therefore stays untouched, and the
        // size must include it.
        d.plane[0] = MakePlane(luma + luma / 4 + size_t(h / 2) * (d.stride / 2), d.stride);
    } else {
        d.stride = int32_t(w * BytesPerPixel(fmt) + pad);
        d.plane[0] = MakePlane(size_t(h) * d.stride, d.stride);
    }
    return d;
}

void PutRgb(Plane& p, uint32_t fmt, uint32_t x, uint32_t y, Rgb c) {
    uint8_t* d = &p.at(x * BytesPerPixel(fmt), y);
    uint32_t word = 0;
    switch (fmt) {
    case CF_RGB32:
        // The fourth byte is written as zero, not left alone, so the comparison requires the
        // converter to clear it.
        d[3] = 0;
        [[fallthrough]];
    case CF_RGB24:
        d[0] = uint8_t(c.b), d[1] = uint8_t(c.g), d[2] = uint8_t(c.r);
        return;
    case CF_RGB565:
        // Low bits are cut off, not rounded. White gives 31 << 11 | 63 << 5 | 31 = 0xFFFF, and the
        // word is stored low byte first below.
        word = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
        break;
    case CF_RGB555:
        word = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
        break;
    }
    d[0] = uint8_t(word), d[1] = uint8_t(word >> 8);
}

// Pixel pairs per line a packed-output class covers: every whole pair, for
// the SIMD classes too (they finish the columns right of their last whole
// group with the plain arithmetic).
uint32_t PackedPairs(uint32_t, uint32_t w, uint32_t, bool) { return w / 2; }

// The destination a converter must leave: covered samples from the model,
// every other byte untouched. `simd`: the coverage of the pair's SIMD classes.
Dest Expected(uint32_t src, uint32_t dst, uint32_t w, uint32_t h, uint32_t pad, const Source& s,
              bool simd) {
    // Starting from a freshly filled destination of the same shape means that whatever is not
    // assigned below is expected to remain untouched, padding and guards included.
    Dest e = MakeDest(dst, w, h, pad);
    if (IsPlanar(src)) {
        const int sx = ShiftX(src), sy = ShiftY(src);
        auto sample = [&](uint32_t x, uint32_t y, uint32_t cx, uint32_t cy) {
            return Yuv{s.at(0, x, y), s.at(1, cx, cy), s.at(2, cx, cy)};
        };
        // A 4:2:0 source is converted in pairs of lines, so an odd last line is dropped: 5 lines
        // give 4. The other source formats keep all lines.
        const uint32_t lines = (h >> sy) << sy;
        if (dst == CF_YUY2 || dst == CF_UYVY) {
            const bool uyvy = dst == CF_UYVY;
            for (uint32_t y = 0; y < lines; ++y)
                for (uint32_t i = 0; i < PackedPairs(src, w, h, simd); ++i) {
                    // Each pair shares one chroma sample. A 4:4:4 source has two and the one at
                    // the even column is taken, with no averaging. A 4:2:0 source uses each chroma
                    // line for two picture lines.
                    const uint32_t cx = sx ? i : 2 * i, cy = y >> sy;
                    uint8_t* d = &e.plane[0].at(4 * i, y);
                    d[uyvy ? 1 : 0] = s.at(0, 2 * i, y);
                    d[uyvy ? 3 : 2] = s.at(0, 2 * i + 1, y);
                    d[uyvy ? 0 : 1] = s.at(1, cx, cy);
                    d[uyvy ? 2 : 3] = s.at(2, cx, cy);
                }
        } else if (dst == CF_YV12) {
            Plane& p = e.plane[0];
            // Luma is copied in full, including an odd last line or column, unlike the packed and
            // RGB outputs. Only the chroma loops below round down.
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    p.at(x, y) = s.at(0, x, y);
            const size_t luma = size_t(h) * p.stride;
            const int32_t cs = p.stride / 2;
            for (uint32_t j = 0; j < h / 2; ++j)
                for (uint32_t i = 0; i < w / 2; ++i) {
                    const uint32_t cx = i << (1 - sx), cy = j << (1 - sy);
                    // Source plane 2, Cr, comes directly after luma and Cb follows it. Swapping
                    // these two lines would exchange red and blue tints.
                    p.data()[luma + size_t(j) * cs + i] = s.at(2, cx, cy);
                    p.data()[luma + luma / 4 + size_t(j) * cs + i] = s.at(1, cx, cy);
                }
        } else {
            for (uint32_t y = 0; y < lines; ++y)
                for (uint32_t x = 0; x < ((w >> sx) << sx); ++x)
                    PutRgb(e.plane[0], dst, x, y, ModelRgb(sample(x, y, x >> sx, y >> sy)));
        }
    } else {
        const int sx = ShiftX(dst), sy = ShiftY(dst), bpp = BytesPerPixel(src);
        uint32_t cols = (w >> sx) << sx;
        // The MMX classes for 4:4:4 output work in pairs, so a width of 3 covers 2 columns where
        // the plain class covers 3. A width of 1 is still written, which is why the rule starts at
        // 2.
        if (simd && dst == CF_YUV444 && w >= 2)
            cols = w / 2 * 2;
        const uint32_t lines = (h >> sy) << sy;
        auto pixel = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = &s.plane[0][size_t(y) * s.stride + size_t(x) * bpp];
            // Pixels lie in memory as blue, green, red, so the bytes are reversed here. The fourth
            // byte of a 32-bit pixel has no influence.
            return ModelYuv(Rgb{p[2], p[1], p[0]});
        };
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < cols; ++x) {
                const Yuv v = pixel(x, y);
                e.plane[0].at(x, y) = uint8_t(v.y);
                // Chroma comes from the top left pixel of each block alone. With both shifts at 1,
                // pixel (0, 0) supplies it and the other three give only their luma.
                if ((x & sx) == 0 && (y & sy) == 0) {
                    e.plane[1].at(x >> sx, y >> sy) = uint8_t(v.cb);
                    e.plane[2].at(x >> sx, y >> sy) = uint8_t(v.cr);
                }
            }
    }
    return e;
}

ColorConvertParams Request(uint32_t src, uint32_t dst, uint32_t w, uint32_t h, const Source& s,
                           Dest& d) {
    ColorConvertParams p{};
    p.srcFormat = src;
    p.dstFormat = dst;
    for (int i = 0; i < 3; ++i) {
        p.srcPlanes[i] = s.ptr(i);
        // Unused planes become null, so packed and YV12 destinations pass one pointer. An empty
        // picture still has guard bytes around it and gets a valid pointer. The request borrows
        // these buffers, so source and destination must outlive the conversion.
        p.dstPlanes[i] = d.plane[i].arena.empty() ? nullptr : d.plane[i].data();
    }
    p.width = w;
    p.height = h;
    p.srcStride = s.stride;
    p.dstStride = d.stride;
    return p;
}

// ---------------------------------------------------------------------------
// Every class against the model, on seeded random pictures.

struct Pair {
    uint32_t src, dst;
};

// The pairs with a plain class only.
const Pair kPlainPairs[] = {
    {CF_YUV420, CF_YV12},  {CF_YUV422, CF_YV12},  {CF_YUV444, CF_YV12},
    {CF_RGB32, CF_YUV420}, {CF_RGB32, CF_YUV422}, {CF_RGB32, CF_YUV444},
};

// The packed pairs, with MMX and SSE2 classes of the same coverage.
const Pair kPackedPairs[] = {
    {CF_YUV420, CF_YUY2}, {CF_YUV422, CF_YUY2}, {CF_YUV444, CF_YUY2},
    {CF_YUV420, CF_UYVY}, {CF_YUV422, CF_UYVY}, {CF_YUV444, CF_UYVY},
};

// RGB 24 -> planar, with MMX classes.
const Pair kRgb24Pairs[] = {{CF_RGB24, CF_YUV420}, {CF_RGB24, CF_YUV422}, {CF_RGB24, CF_YUV444}};

// Y/Cb/Cr -> RGB, with SSE2 classes.
const Pair kRgbPairs[] = {
    {CF_YUV420, CF_RGB32},  {CF_YUV422, CF_RGB32},  {CF_YUV444, CF_RGB32},  {CF_YUV420, CF_RGB24},
    {CF_YUV422, CF_RGB24},  {CF_YUV444, CF_RGB24},  {CF_YUV420, CF_RGB565}, {CF_YUV422, CF_RGB565},
    {CF_YUV444, CF_RGB565}, {CF_YUV420, CF_RGB555}, {CF_YUV422, CF_RGB555}, {CF_YUV444, CF_RGB555},
};

// The pad is in bytes and is added to each row of the first plane.
struct Size {
    uint32_t w, h, pad;
};

// Odd sizes, sizes below one MMX group, exact group multiples and one past,
// the engine's stride, and a full SD picture.
const Size kSizes[] = {{0, 0, 0},      {0, 5, 3},     {5, 0, 1},      {1, 1, 0},  {1, 2, 0},
                       {2, 1, 0},      {2, 2, 0},     {3, 3, 1},      {7, 2, 0},  {8, 1, 0},
                       {9, 3, 2},      {15, 4, 0},    {16, 1, 0},     {16, 2, 0}, {17, 3, 0},
                       {24, 2, 1},     {31, 7, 0},    {32, 5, 7},     {33, 6, 0}, {40, 6, 0},
                       {47, 9, 0},     {63, 11, 1},   {64, 2, 0},     {65, 3, 4}, {127, 13, 0},
                       {720, 576, 48}, {721, 577, 0}, {352, 288, 416}};

std::string PairName(const Pair& p) {
    char s[32];
    // Test names may hold only letters, digits and underscores, so the format codes are printed as
    // hexadecimal.
    std::snprintf(s, sizeof s, "%04X_%04X", unsigned(p.src), unsigned(p.dst));
    return s;
}

class ConverterModel : public ::testing::TestWithParam<std::tuple<Pair, ColorConverterVariant>> {};

TEST_P(ConverterModel, MatchesModelAndWritesNothingElse) {
    const Pair pair = std::get<0>(GetParam());
    const ColorConverterVariant variant = std::get<1>(GetParam());
    CxColorConverter* c = CreateColorConverterVariant(pair.src, pair.dst, variant);
    // Only the SSE2 variant may be missing on a given processor. A null for the plain or MMX
    // variant fails the test below.
    if (!c && variant == kColorConvertSse2)
        GTEST_SKIP() << "processor without SSE2";
    ASSERT_NE(c, nullptr);
    // One converter serves all sizes in turn, so state left over from an earlier picture would
    // show up as a mismatch.
    for (const Size& z : kSizes) {
        // The seed is built from the size and the destination format, not from the variant. The
        // plain and SIMD classes of a pair therefore convert identical pictures.
        const uint32_t seed = z.w * 1000003u + z.h * 7919u + pair.dst;
        SCOPED_TRACE(testing::Message()
                     << z.w << "x" << z.h << " pad " << z.pad << " seed " << seed);
        std::mt19937 rng(seed);
        const Source s = MakeSource(pair.src, z.w, z.h, z.pad, rng);
        Dest d = MakeDest(pair.dst, z.w, z.h, z.pad);
        c->Convert(Request(pair.src, pair.dst, z.w, z.h, s, d));
        // The SIMD classes of a pair share one coverage.
        const Dest e =
            Expected(pair.src, pair.dst, z.w, z.h, z.pad, s, variant != kColorConvertPlain);
        // Whole arenas are compared, so a write into the guards or the row padding fails as surely
        // as a wrong sample. Planes the format does not use are empty on both sides.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(d.plane[i].arena == e.plane[i].arena) << "plane " << i;
    }
    c->Release();
}

std::string ParamName(const testing::TestParamInfo<ConverterModel::ParamType>& info) {
    // The enum value is the index, so the strings must keep the order plain, MMX, SSE2 with values
    // starting at 0.
    static const char* const kVariant[] = {"_Plain", "_Mmx", "_Sse2"};
    return PairName(std::get<0>(info.param)) + kVariant[std::get<1>(info.param)];
}

// The four groups give 6, 18, 6 and 24 tests. A variant is listed only where the pair has such a
// class, since asking for an absent one would end in the null check or in a skip that hides the
// gap.
INSTANTIATE_TEST_SUITE_P(PlainOnly, ConverterModel,
                         testing::Combine(testing::ValuesIn(kPlainPairs),
                                          testing::Values(kColorConvertPlain)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Packed, ConverterModel,
                         testing::Combine(testing::ValuesIn(kPackedPairs),
                                          testing::Values(kColorConvertPlain, kColorConvertMmx,
                                                          kColorConvertSse2)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Rgb24ToPlanar, ConverterModel,
                         testing::Combine(testing::ValuesIn(kRgb24Pairs),
                                          testing::Values(kColorConvertPlain, kColorConvertMmx)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(PlanarToRgb, ConverterModel,
                         testing::Combine(testing::ValuesIn(kRgbPairs),
                                          testing::Values(kColorConvertPlain, kColorConvertSse2)),
                         ParamName);

// ---------------------------------------------------------------------------
// Arithmetic anchors through the plain classes on one pixel.

Rgb ToRgb32(Yuv v) {
    const uint8_t y = uint8_t(v.y), cb = uint8_t(v.cb), cr = uint8_t(v.cr);
    uint8_t out[4];
    // The format fields stay zero because the class is picked by the arguments of
    // CreateColorConverterVariant. A 4:4:4 source is needed for a single pixel, since the
    // subsampled formats cover only whole pairs of columns.
    ColorConvertParams p{};
    p.srcPlanes[0] = &y, p.srcPlanes[1] = &cb, p.srcPlanes[2] = &cr;
    p.dstPlanes[0] = out;
    p.width = p.height = 1;
    p.srcStride = 1, p.dstStride = 4;
    CxColorConverter* c = CreateColorConverterVariant(CF_YUV444, CF_RGB32, kColorConvertPlain);
    c->Convert(p);
    c->Release();
    return {out[2], out[1], out[0]};
}

Yuv FromRgb(uint32_t fmt, Rgb v) {
    // The last byte is noise. It lies past the pixel for CF_RGB24 and is the unused byte for
    // CF_RGB32, so both formats must give the same result.
    const uint8_t px[4] = {uint8_t(v.b), uint8_t(v.g), uint8_t(v.r), 0x77};
    uint8_t y, cb, cr;
    ColorConvertParams p{};
    p.srcPlanes[0] = px;
    p.dstPlanes[0] = &y, p.dstPlanes[1] = &cb, p.dstPlanes[2] = &cr;
    p.width = p.height = 1;
    p.srcStride = 4, p.dstStride = 1;
    CxColorConverter* c = CreateColorConverterVariant(fmt, CF_YUV444, kColorConvertPlain);
    c->Convert(p);
    c->Release();
    return {y, cb, cr};
}

TEST(ColorArithmetic, YuvToRgbAnchors) {
    struct Case {
        Yuv in;
        Rgb out;
    };
    // The small cross terms change a result only near a rounding edge, and the paired rows sit on
    // one. With luma 32 the sum is 156720, which gives 19. Subtracting 9 * 127 leaves 155577 and
    // gives 18. With luma 19 the sum is 32713, which gives 3, and adding 1143 lifts it to 33856
    // and 4.
    const Case cases[] = {
        {{16, 128, 128}, {0, 0, 0}},
        {{235, 128, 128}, {255, 255, 255}},
        {{255, 128, 128}, {255, 255, 255}},
        {{81, 90, 240}, {254, 0, 0}},
        {{145, 54, 34}, {0, 255, 1}},
        {{41, 240, 110}, {0, 0, 255}},
        {{126, 128, 128}, {128, 128, 128}},
        // Cross terms: -9 Cb on red, +9 Cr on blue.
        {{32, 255, 128}, {18, 0, 255}},
        {{32, 128, 128}, {19, 19, 19}},
        {{19, 128, 255}, {206, 0, 4}},
        {{19, 128, 128}, {3, 3, 3}},
    };
    for (const Case& c : cases) {
        const Rgb r = ToRgb32(c.in);
        EXPECT_EQ(r.r, c.out.r) << c.in.y << "," << c.in.cb << "," << c.in.cr;
        EXPECT_EQ(r.g, c.out.g) << c.in.y << "," << c.in.cb << "," << c.in.cr;
        EXPECT_EQ(r.b, c.out.b) << c.in.y << "," << c.in.cb << "," << c.in.cr;
    }
}

TEST(ColorArithmetic, RgbToYuvAnchors) {
    struct Case {
        Rgb in;
        Yuv out;
    };
    // The primaries mirror rows of the other table, but the way back is not exact: red becomes 81,
    // 90, 240, and that returns as 254, 0, 0.
    const Case cases[] = {
        {{255, 0, 0}, {81, 90, 240}},  {{0, 255, 0}, {145, 54, 34}},
        {{0, 0, 255}, {41, 240, 110}}, {{128, 128, 128}, {126, 128, 128}},
        {{0, 0, 0}, {16, 128, 128}},   {{255, 255, 255}, {235, 128, 128}},
    };
    for (uint32_t fmt : {CF_RGB32, CF_RGB24})
        for (const Case& c : cases) {
            const Yuv v = FromRgb(fmt, c.in);
            EXPECT_EQ(v.y, c.out.y) << fmt << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
            EXPECT_EQ(v.cb, c.out.cb) << fmt << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
            EXPECT_EQ(v.cr, c.out.cr) << fmt << ": " << c.in.r << "," << c.in.g << "," << c.in.b;
        }
}

TEST(ColorArithmetic, SixteenBitWhite) {
    const uint8_t y = 235, cb = 128, cr = 128;
    // The two words differ in the top bit, which 5-5-5 leaves at zero.
    for (auto [fmt, word] : {std::pair<uint32_t, int>{CF_RGB565, 0xFFFF}, {CF_RGB555, 0x7FFF}}) {
        uint8_t out[2] = {};
        ColorConvertParams p{};
        p.srcPlanes[0] = &y, p.srcPlanes[1] = &cb, p.srcPlanes[2] = &cr;
        p.dstPlanes[0] = out;
        p.width = p.height = 1;
        p.srcStride = 1, p.dstStride = 2;
        CxColorConverter* c = CreateColorConverterVariant(CF_YUV444, fmt, kColorConvertPlain);
        c->Convert(p);
        c->Release();
        EXPECT_EQ(out[0] | out[1] << 8, word) << fmt;
    }
}

// ---------------------------------------------------------------------------
// Factory

class FactoryTest : public ::testing::Test {
protected:
    // The feature bits are global to the process. They are put back after each test, also when one
    // fails, so that tests running later choose their classes by the real processor.
    void SetUp() override { saved = CxSystemInfo.cpuFeatures; }
    void TearDown() override { CxSystemInfo.cpuFeatures = saved; }
    uint32_t saved = 0;
};

// The MMX bit picks the class; a 40-pixel 4:2:0 -> YUY2 picture, one whole
// group and a part, is written in full by either.
TEST_F(FactoryTest, MmxBitSelectsClass) {
    CxColorConverter* plain = CreateColorConverterVariant(CF_YUV420, CF_YUY2, kColorConvertPlain);
    ASSERT_NE(plain, nullptr);
    // The type identity outlives the object, so the converter can be released before the
    // comparison. Dereferencing the pointer makes typeid report the concrete class.
    const std::type_index plainType = typeid(*plain);
    plain->Release();
    for (bool mmx : {false, true}) {
        CxSystemInfo.cpuFeatures = mmx ? uint32_t(kCpuMmx) : 0u;
        std::mt19937 rng(40);
        const Source s = MakeSource(CF_YUV420, 40, 4, 0, rng);
        Dest d = MakeDest(CF_YUY2, 40, 4, 0);
        ColorConvertParams p = Request(CF_YUV420, CF_YUY2, 40, 4, s, d);
        p.flags = 0xFFFFFFFE; // only bit 0 is read
        CxColorConverter* c = p.CreateConverter();
        // Without the MMX bit the factory must return exactly the plain class, and with it any
        // other class. The output comparison below then shows that the choice does not alter a
        // single byte.
        EXPECT_EQ(std::type_index(typeid(*c)) == plainType, !mmx);
        c->Convert(p);
        c->Release();
        Dest want = MakeDest(CF_YUY2, 40, 4, 0);
        ColorConvertParams q = Request(CF_YUV420, CF_YUY2, 40, 4, s, want);
        CxColorConverter* reference = CreateColorConverterVariant(CF_YUV420, CF_YUY2,
                                                                  kColorConvertPlain);
        reference->Convert(q);
        reference->Release();
        EXPECT_TRUE(d.plane[0].arena == want.plane[0].arena);
    }
}

TEST_F(FactoryTest, UnservedRequestsFail) {
    struct Case {
        uint32_t flags, src, dst;
    };
    // The first two rows are pairs that have converter classes, refused because bit 0 of the flags
    // is set. The rest leave that bit clear and fail on the pair itself: RGB to RGB, a format to
    // itself, an unlisted target, unknown formats and a packed source.
    const Case cases[] = {
        {1, CF_YUV420, CF_RGB32},  {3, CF_RGB24, CF_YUV420}, {0, CF_RGB24, CF_RGB32},
        {0, CF_YUV420, CF_YUV420}, {0, CF_YUV420, CF_RGB8},  {0, CF_UNKNOWN, CF_UNKNOWN},
        {0, CF_YUY2, CF_YUV422},
    };
    // The MMX bit must not open a path that serves one of these requests.
    for (uint32_t features : {0u, uint32_t(kCpuMmx)}) {
        CxSystemInfo.cpuFeatures = features;
        for (const Case& c : cases) {
            ColorConvertParams p{};
            p.flags = c.flags, p.srcFormat = c.src, p.dstFormat = c.dst;
            try {
                p.CreateConverter();
                // Reached only when no exception was thrown, which is the failure being looked
                // for.
                ADD_FAILURE() << std::hex << c.flags << " " << c.src << "->" << c.dst;
            } catch (const CxException& e) {
                EXPECT_EQ(e.code, kCxErrCreateFailed);
                // Only the low 16 bits are compared, so other bits in the flags do not matter to
                // this test.
                EXPECT_EQ(e.flags & 0xFFFF, 2u);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Row flip and rectangle copy

TEST(FlipRowsInPlace, ReversesWholeRowsOnly) {
    struct Case {
        uint32_t rows, rowBytes;
        int32_t stride;
    };
    const Case cases[] = {{3, 6, 8}, {4, 7, 9}, {2, 1, 1}, {1, 5, 8}, {0, 5, 8}, {5, 16, 16}};
    for (const Case& c : cases) {
        // At least one row is allocated, so the case with no rows still passes a real pointer and
        // can show that nothing changed.
        const size_t n = size_t(std::max<uint32_t>(c.rows, 1)) * c.stride;
        std::vector<uint8_t> buf(n), want(n);
        for (size_t i = 0; i < n; ++i)
            buf[i] = want[i] = uint8_t(i * 37 + 1);
        // The expectation is built from the intact buffer before the flip. With 3 rows of 6 bytes
        // and a stride of 8, rows 0 and 2 trade places, row 1 stays, and bytes 6 and 7 of each row
        // keep their position.
        for (uint32_t r = 0; r < c.rows; ++r)
            for (uint32_t b = 0; b < c.rowBytes; ++b)
                want[size_t(r) * c.stride + b] = buf[size_t(c.rows - 1 - r) * c.stride + b];
        FlipRowsInPlace(buf.data(), c.rowBytes, c.rows, c.stride);
        EXPECT_EQ(buf, want) << c.rows << " rows of " << c.rowBytes;
    }
}

TEST(PlaneCopy, CopiesRectangleByStrides) {
    // The destination has a ninth row of 8 bytes that the copy must leave at its filler value.
    std::vector<uint8_t> src(768 * 10), dst(8 * 9, 0xEE);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 13 + i / 768);
    // The source starts one row down and 5 bytes in, and the two strides differ, 768 against 8, so
    // using one in place of the other changes the result.
    PlaneCopy{src.data() + 768 + 5, dst.data(), 8, 8, 768, 8}.Run();
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ASSERT_EQ(dst[y * 8 + x], src[(y + 1) * 768 + 5 + x]) << x << "," << y;
    EXPECT_TRUE(std::all_of(dst.begin() + 64, dst.end(), [](uint8_t b) { return b == 0xEE; }));
    // A zero extent copies nothing. The first source byte is 0, while the byte left by the earlier
    // copy is (773 * 13 + 1) mod 256 = 66, so even a single copied byte would show.
    PlaneCopy{src.data(), dst.data(), 8, 0, 768, 8}.Run();
    EXPECT_EQ(dst[0], src[768 + 5]);
}

} // namespace
