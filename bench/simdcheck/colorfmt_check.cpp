// Colour converters: each MMX, SSE2 and AVX2 class against its plain class on seeded
// random pictures of random (often odd) sizes. On the pixels a SIMD class
// covers the bytes must be identical; everywhere else, guard bytes around each
// destination plane included, it must write nothing. The Y/Cb/Cr -> RGB SSE2
// and AVX2 classes cover what the plain class covers, so their destinations must equal
// the plain ones; the others cover what the pair's MMX class covers.
#include "simdcheck.h"

#include <cstring>
#include <string>

#include "colorfmt.h"

namespace {

// One table row: a source and destination format and the SIMD class to hold against the plain
// class for them. The name is more than a label, because ListColorfmt groups rows by its text;
// rows for the same conversion must spell it identically.
struct SimdPair {
    const char* name;
    uint32_t src, dst;
    ColorConverterVariant variant;
};

// Row order sets the order of the checks and of the variants in the listing. A row whose class the
// factory does not supply is skipped through Available, not reported as a failure.
const SimdPair kPairs[] = {
    {"420->YUY2", CF_YUV420, CF_YUY2, kColorConvertMmx},
    {"422->YUY2", CF_YUV422, CF_YUY2, kColorConvertMmx},
    {"444->YUY2", CF_YUV444, CF_YUY2, kColorConvertMmx},
    {"420->UYVY", CF_YUV420, CF_UYVY, kColorConvertMmx},
    {"422->UYVY", CF_YUV422, CF_UYVY, kColorConvertMmx},
    {"444->UYVY", CF_YUV444, CF_UYVY, kColorConvertMmx},
    {"420->YUY2", CF_YUV420, CF_YUY2, kColorConvertSse2},
    {"422->YUY2", CF_YUV422, CF_YUY2, kColorConvertSse2},
    {"444->YUY2", CF_YUV444, CF_YUY2, kColorConvertSse2},
    {"420->UYVY", CF_YUV420, CF_UYVY, kColorConvertSse2},
    {"422->UYVY", CF_YUV422, CF_UYVY, kColorConvertSse2},
    {"444->UYVY", CF_YUV444, CF_UYVY, kColorConvertSse2},
    {"RGB24->420", CF_RGB24, CF_YUV420, kColorConvertMmx},
    {"RGB24->422", CF_RGB24, CF_YUV422, kColorConvertMmx},
    {"RGB24->444", CF_RGB24, CF_YUV444, kColorConvertMmx},
    {"420->RGB32", CF_YUV420, CF_RGB32, kColorConvertSse2},
    {"422->RGB32", CF_YUV422, CF_RGB32, kColorConvertSse2},
    {"444->RGB32", CF_YUV444, CF_RGB32, kColorConvertSse2},
    {"420->RGB24", CF_YUV420, CF_RGB24, kColorConvertSse2},
    {"422->RGB24", CF_YUV422, CF_RGB24, kColorConvertSse2},
    {"444->RGB24", CF_YUV444, CF_RGB24, kColorConvertSse2},
    {"420->RGB565", CF_YUV420, CF_RGB565, kColorConvertSse2},
    {"422->RGB565", CF_YUV422, CF_RGB565, kColorConvertSse2},
    {"444->RGB565", CF_YUV444, CF_RGB565, kColorConvertSse2},
    {"420->RGB555", CF_YUV420, CF_RGB555, kColorConvertSse2},
    {"422->RGB555", CF_YUV422, CF_RGB555, kColorConvertSse2},
    {"444->RGB555", CF_YUV444, CF_RGB555, kColorConvertSse2},
    {"420->RGB32", CF_YUV420, CF_RGB32, kColorConvertAvx2},
    {"422->RGB32", CF_YUV422, CF_RGB32, kColorConvertAvx2},
    {"420->RGB24", CF_YUV420, CF_RGB24, kColorConvertAvx2},
    {"422->RGB24", CF_YUV422, CF_RGB24, kColorConvertAvx2},
    {"420->RGB565", CF_YUV420, CF_RGB565, kColorConvertAvx2},
    {"422->RGB565", CF_YUV422, CF_RGB565, kColorConvertAvx2},
    {"420->RGB555", CF_YUV420, CF_RGB555, kColorConvertAvx2},
    {"422->RGB555", CF_YUV422, CF_RGB555, kColorConvertAvx2},
};

// Any value other than MMX or SSE2 comes out as "avx2", so this suits only the variants used in
// kPairs.
const char* VariantName(ColorConverterVariant v) {
    return v == kColorConvertMmx ? "mmx" : v == kColorConvertSse2 ? "sse2" : "avx2";
}

// Bytes placed before and after each destination plane. Being 32, the offset leaves the plane's
// start with the same 16- or 32-byte alignment as the vector's own storage.
constexpr uint32_t kGuard = 32;
constexpr uint8_t kUntouched = 0x5A;

// One picture's planes: three source planes and three destination arenas
// (plane bytes plus guards); packed formats use plane 0 only.
struct Picture {
    // Copying a Picture copies its vectors, which is how the plain and SIMD runs get identical
    // sources and separate, equally prepared destinations.
    uint32_t w = 0, h = 0;
    int32_t srcStride = 0, dstStride = 0;
    std::vector<uint8_t> src[3];
    std::vector<uint8_t> dst[3];
    // Chroma strides can be half of dstStride. Only dstStride reaches the converter; these serve
    // to size the arenas and to turn byte offsets into lines and columns.
    int32_t dstPlaneStride[3] = {};
    uint32_t dstLines[3] = {};
};

// In kPairs exactly one side of each row is planar, so a false result also means that the
// destination is planar.
bool SourcePlanar(const SimdPair& p) {
    return p.src != CF_RGB24;
}
// Meaningful for the planar formats only: everything except 4:4:4 gives 1, so callers pass the
// planar side of the pair.
uint32_t ChromaShiftX(uint32_t f) {
    return f == CF_YUV444 ? 0 : 1;
}
uint32_t ChromaShiftY(uint32_t f) {
    return f == CF_YUV420 ? 1 : 0;
}

// Fills the sources from rng and sets every destination byte to kUntouched. The pad widens the
// strides in bytes; the source planes have no guards.
Picture MakePicture(const SimdPair& pair, uint32_t w, uint32_t h, uint32_t pad, SimdRng& rng) {
    Picture pic;
    pic.w = w;
    pic.h = h;
    auto fill = [&](std::vector<uint8_t>& v, size_t n) {
        v.resize(n);
        for (uint8_t& b : v)
            b = uint8_t(rng.Next());
    };
    if (SourcePlanar(pair)) {
        const uint32_t sx = ChromaShiftX(pair.src), sy = ChromaShiftY(pair.src);
        pic.srcStride = int32_t(w + pad);
        // Halving rounds down, as does h >> sy below. A 7x3 4:2:0 picture without pad has a luma
        // stride of 7 and a single chroma line of 3 bytes, one sample for each whole pixel pair.
        const int32_t cs = sx ? pic.srcStride / 2 : pic.srcStride;
        fill(pic.src[0], size_t(h) * pic.srcStride);
        fill(pic.src[1], size_t(h >> sy) * cs);
        fill(pic.src[2], size_t(h >> sy) * cs);
        const uint32_t bpp = pair.dst == CF_RGB32 ? 4 : pair.dst == CF_RGB24 ? 3 : 2;
        pic.dstStride = int32_t(bpp * w + pad);
        pic.dstPlaneStride[0] = pic.dstStride;
        pic.dstLines[0] = h;
    } else {
        const uint32_t sx = ChromaShiftX(pair.dst), sy = ChromaShiftY(pair.dst);
        pic.srcStride = int32_t(3 * w + pad);
        fill(pic.src[0], size_t(h) * pic.srcStride);
        pic.dstStride = int32_t(w + pad);
        for (int i = 0; i < 3; ++i) {
            pic.dstPlaneStride[i] = i && sx ? pic.dstStride / 2 : pic.dstStride;
            pic.dstLines[i] = i ? h >> sy : h;
        }
    }
    // A plane without lines stays empty, guards included. Convert then passes a null pointer for
    // it and the byte comparison skips it. A 1x1 picture going to 4:2:0 has such chroma planes,
    // since 1 >> 1 is 0.
    for (int i = 0; i < 3; ++i)
        if (pic.dstLines[i])
            pic.dst[i].assign(size_t(pic.dstLines[i]) * pic.dstPlaneStride[i] + 2 * kGuard,
                              kUntouched);
    return pic;
}

// False when the processor lacks the variant (SSE2 on an old 32-bit machine).
bool Available(const SimdPair& pair) {
    const uint32_t needs = pair.variant == kColorConvertAvx2   ? kCpuMmx | kCpuSse2 | kCpuAvx2
                           : pair.variant == kColorConvertSse2 ? kCpuMmx | kCpuSse2
                                                               : kCpuMmx;
    if (!SimdHas(needs))
        return false;
    // Processor support is not enough, as the factory may return null for this pair and variant.
    // The probe object is released at once; Convert creates its own.
    CxColorConverter* c = CreateColorConverterVariant(pair.src, pair.dst, pair.variant);
    if (c)
        c->Release();
    return c != nullptr;
}

// Uses the converter without a null test, so callers first ask Available about the SIMD variant.
// Source and destination must match the layout MakePicture builds, because only one stride per
// side is handed over.
void Convert(const SimdPair& pair, ColorConverterVariant variant, Picture& pic) {
    CxColorConverter* c = CreateColorConverterVariant(pair.src, pair.dst, variant);
    ColorConvertParams p{};
    p.srcFormat = pair.src;
    p.dstFormat = pair.dst;
    for (int i = 0; i < 3; ++i) {
        p.srcPlanes[i] = pic.src[i].data();
        // Skips the leading guard, so a write just before the plane lands in bytes that are
        // checked afterwards.
        p.dstPlanes[i] = pic.dst[i].empty() ? nullptr : pic.dst[i].data() + kGuard;
    }
    p.width = pic.w;
    p.height = pic.h;
    p.srcStride = pic.srcStride;
    p.dstStride = pic.dstStride;
    c->Convert(p);
    c->Release();
}

// Bytes per line of destination plane i that the pair's MMX (and SSE2)
// class covers.
uint32_t SimdCoveredBytes(const SimdPair& pair, const Picture& pic, int i) {
    const uint32_t w = pic.w;
    if (SourcePlanar(pair))
        return w / 2 * 4; // every whole pixel pair, as the plain classes
    const uint32_t sx = ChromaShiftX(pair.dst);
    if (w < 2) // no whole pair: plain coverage
        return sx ? 0 : w;
    // For width 7, luma covers 6 bytes, a subsampled chroma plane 3 and a 4:4:4 chroma plane 6.
    return i && sx ? w / 2 : w / 2 * 2;
}

// The picture depends only on the arguments, so the values printed on a mismatch are enough to
// build it again.
bool CheckOne(const SimdPair& pair, uint32_t w, uint32_t h, uint32_t pad, uint32_t seed) {
    SimdRng rng(seed);
    Picture plain = MakePicture(pair, w, h, pad, rng);
    // The copy must come before either conversion, while the destinations still hold kUntouched.
    Picture simd = plain;
    Convert(pair, kColorConvertPlain, plain);
    Convert(pair, pair.variant, simd);
    // A numeric range test, so it relies on the format codes keeping the RGB outputs of kPairs,
    // and none of the other destinations, between these two. The whole arenas are compared, guards
    // and line padding included.
    const bool rgbOut = pair.dst >= CF_RGB555 && pair.dst <= CF_RGB32;
    if (rgbOut) {
        for (int i = 0; i < 3; ++i)
            if (simd.dst[i] != plain.dst[i]) {
                std::printf("colorfmt %s %ux%u pad %u seed %u: simd differs in plane %d\n",
                            pair.name, w, h, pad, seed, i);
                return false;
            }
        return true;
    }
    // Line groups follow the planar side. With 4:2:0 and h = 3, two luma lines or one chroma line
    // count as covered, and the last luma line must stay untouched.
    const uint32_t sy = SourcePlanar(pair) ? ChromaShiftY(pair.src) : ChromaShiftY(pair.dst);
    for (int i = 0; i < 3; ++i) {
        if (simd.dst[i].empty())
            continue;
        const uint32_t covered = SimdCoveredBytes(pair, simd, i);
        // Covered lines: whole line groups only.
        const uint32_t lines = i ? h >> sy : (h >> sy) << sy;
        for (size_t b = 0; b < simd.dst[i].size(); ++b) {
            // Wraps around for bytes in the leading guard, but is used only when inPlane holds.
            // That test also avoids dividing by a zero stride, as with width 0 and no pad, where
            // the arena consists of guards alone.
            const size_t off = b - kGuard;
            const bool inPlane = b >= kGuard && b < simd.dst[i].size() - kGuard;
            const size_t line = inPlane ? off / simd.dstPlaneStride[i] : 0;
            const size_t col = inPlane ? off % simd.dstPlaneStride[i] : 0;
            const bool cov = inPlane && line < lines && col < covered;
            const uint8_t want = cov ? plain.dst[i][b] : kUntouched;
            if (simd.dst[i][b] != want) {
                std::printf("colorfmt %s %ux%u pad %u seed %u: plane %d line %zu col %zu: "
                            "simd %u, want %u%s\n",
                            pair.name, w, h, pad, seed, i, line, col, simd.dst[i][b], want,
                            cov ? "" : " (outside coverage)");
                return false;
            }
        }
    }
    return true;
}

// Every (Y, Cb, Cr) through the 4:2:0 and 4:2:2 -> RGB32 SIMD classes (their
// arithmetic is what every RGB packer shares), against the plain class. The
// picture is 512 pixels wide and is converted in bands of kBand chroma lines:
// chroma sample k of chroma line L holds (Cb, Cr) = (m & 255, m >> 8), m = n
// >> 7, n = 256 L + k, and its two pixels the luma 2 (n & 127) and 2 (n &
// 127) + 1; the second line of a 4:2:0 pair holds 255 - Y. 32768 chroma
// lines, 2^24 triples.
bool RunColorfmtAllValues() {
    constexpr uint32_t kWidth = 512, kChromaLines = 32768, kBand = 512;
    bool ok = true;
    for (const SimdPair& pair : kPairs) {
        // 4:4:4 is left out because the planes below hold one chroma sample for two pixels.
        if (pair.dst != CF_RGB32 || pair.src == CF_YUV444 || !Available(pair))
            continue;
        const uint32_t sy = ChromaShiftY(pair.src), h = kBand << sy;
        Picture plain;
        plain.w = kWidth;
        plain.h = h;
        plain.srcStride = int32_t(kWidth);
        plain.dstStride = plain.dstPlaneStride[0] = int32_t(4 * kWidth);
        plain.dstLines[0] = h;
        plain.src[0].resize(size_t(kWidth) * h);
        plain.src[1].resize(size_t(kWidth / 2) * kBand);
        plain.src[2].resize(size_t(kWidth / 2) * kBand);
        plain.dst[0].assign(size_t(4 * kWidth) * h + 2 * kGuard, kUntouched);
        for (uint32_t band = 0; band < kChromaLines / kBand && ok; ++band) {
            for (uint32_t l = 0; l < kBand; ++l)
                for (uint32_t k = 0; k < kWidth / 2; ++k) {
                    const uint32_t n = 256 * (band * kBand + l) + k, m = n >> 7;
                    plain.src[1][l * (kWidth / 2) + k] = uint8_t(m);
                    plain.src[2][l * (kWidth / 2) + k] = uint8_t(m >> 8);
                    // Runs once for 4:2:2 and twice for 4:2:0, where the inverted second line
                    // takes each chroma pair through all 256 lumas again.
                    for (uint32_t dy = 0; dy <= sy; ++dy)
                        for (uint32_t dx = 0; dx < 2; ++dx) {
                            const uint8_t y = uint8_t(2 * (n & 127) + dx);
                            plain.src[0][((l << sy) + dy) * kWidth + 2 * k + dx] =
                                dy ? uint8_t(255 - y) : y;
                        }
                }
            // From the second band on, both destinations start with the plain output of the band
            // before, not with kUntouched. The comparison still holds because they start out
            // equal.
            Picture simd = plain;
            Convert(pair, kColorConvertPlain, plain);
            Convert(pair, pair.variant, simd);
            if (simd.dst[0] != plain.dst[0]) {
                std::printf("colorfmt %s %s: every-value sweep differs in chroma lines %u..%u\n",
                            pair.name, VariantName(pair.variant), band * kBand,
                            band * kBand + kBand - 1);
                // Ends this band loop and keeps those of later pairs from starting, so only the
                // first difference is printed.
                ok = false;
            }
        }
    }
    return ok;
}

bool RunColorfmt(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 200;
    SimdRng rng(seed);
    bool ok = true;
    for (const SimdPair& pair : kPairs) {
        if (!Available(pair))
            continue;
        // Fixed edges first: below one group, exact groups, SD.
        const uint32_t fixed[][2] = {{0, 0},  {1, 1},  {7, 1},  {8, 2},    {15, 3},
                                     {16, 1}, {16, 2}, {17, 2}, {32, 2},   {34, 2},
                                     {40, 6}, {63, 3}, {66, 2}, {720, 576}};
        // CheckOne stands before ok, so every fixed size runs even after a failure. The random
        // loop below stops at the first one, and later pairs then run their fixed sizes only.
        for (const auto& f : fixed)
            ok = CheckOne(pair, f[0], f[1], 0, seed) && ok;
        for (uint32_t i = 0; i < iterations && ok; ++i) {
            const uint32_t w = uint32_t(rng.Range(0, 200)), h = uint32_t(rng.Range(0, 20));
            ok = CheckOne(pair, w, h, uint32_t(rng.Range(0, 9)), rng.Next());
        }
    }
    // The sweep comes first in the expression so that it runs even when a check above has failed.
    return RunColorfmtAllValues() && ok;
}

void BenchColorfmt() {
    SimdRng rng(1);
    for (const SimdPair& pair : kPairs) {
        if (!Available(pair))
            continue;
        Picture plain = MakePicture(pair, 720, 576, 0, rng);
        Picture simd = plain;
        // Each timed call also creates and releases a converter, on the plain and the SIMD side
        // alike.
        const double plainNs = SimdTimeNs([&] { Convert(pair, kColorConvertPlain, plain); }, 20);
        const double simdNs = SimdTimeNs([&] { Convert(pair, pair.variant, simd); }, 20);
        char name[48];
        std::snprintf(name, sizeof name, "colorfmt %s %s", pair.name, VariantName(pair.variant));
        SimdReport(name, plainNs, simdNs);
    }
}

// One line per converter pair with all of its variants.
void ListColorfmt() {
    // Goes by the table alone, without asking Available, so the listing is the same on every
    // processor. 420->RGB32 gives "plain, sse2, avx2", while 444->RGB32 gives "plain, sse2".
    for (const SimdPair& pair : kPairs) {
        const SimdPair* first = nullptr;
        std::string variants = "plain";
        for (const SimdPair& other : kPairs) {
            if (std::strcmp(other.name, pair.name) != 0)
                continue;
            first = first ? first : &other;
            variants += std::string(", ") + VariantName(other.variant);
        }
        // Only the first row of a name prints, which avoids repeated lines. The address comparison
        // needs both loops to bind references into kPairs; copies would never match.
        if (first != &pair)
            continue;
        char name[48];
        std::snprintf(name, sizeof name, "converter %s", pair.name);
        SimdListKernel(name, variants.c_str());
    }
}

} // namespace

SIMDCHECK_REGISTER(colorfmt, RunColorfmt, BenchColorfmt, ListColorfmt);
