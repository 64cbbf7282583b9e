// 8x8 IDCT/FDCT: known values on every variant, an independent matrix-form
// model of the integer arithmetic, the factories and the MMX state. Random
// parity of the variants is simdcheck's.
#include "dct.h"
#include "xlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "blocks.h"

namespace {

using Block = DctBlock;

// Model: y_j = R_k(sum_i x_i * M[j][i]) with M[j][i] = round(16384 cos((2j+1)
// i pi / 16)) and 11585 for i = 0; the sum taken modulo 2^32 as a signed
// value (pass 2 of extreme blocks does wrap), R_k rounding half away from zero.
struct Model {
    int32_t m[8][8];
    Model() {
        const double pi = std::acos(-1.0);
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                m[j][i] = i == 0
                              ? 11585
                              : int32_t(std::lround(16384 * std::cos((2 * j + 1) * i * pi / 16)));
    }
    static int64_t R(int64_t s, int k) {
        int64_t w = int64_t(int32_t(uint32_t(uint64_t(s))));
        int64_t h = int64_t(1) << (k - 1);
        int64_t t = int64_t(int32_t(uint32_t(uint64_t(w + h - (w < 0))))); // 32-bit as well
        return t >> k;
    }
    // inverse: y_j = sum_i x_i m[j][i]; forward: y_i = sum_j x_j m[j][i].
    Block Run(const Block& in, bool inverse) const {
        int64_t p[8][8], q[8][8];
        for (int pass = 0; pass < 2; ++pass) {
            for (int r = 0; r < 8; ++r)
                for (int o = 0; o < 8; ++o) {
                    int64_t s = 0;
                    for (int i = 0; i < 8; ++i) {
                        int64_t x = pass == 0 ? in[8 * r + i] : p[i][r]; // pass 2: transposed
                        s += x * (inverse ? m[o][i] : m[i][o]);
                    }
                    (pass == 0 ? p : q)[r][o] = R(s, pass == 0 ? 12 : 18);
                }
        }
        Block out;
        int64_t lo = inverse ? -256 : -2048, hi = inverse ? 255 : 2047;
        for (int i = 0; i < 64; ++i)
            out[i] = int16_t(std::min(hi, std::max(lo, q[i / 8][i % 8])));
        return out;
    }
};

const Model& TheModel() {
    static const Model model;
    return model;
}

template <class T> Block Apply(Block b) {
    T t;
    t.Transform(b.data());
    return b;
}

Block Only(int index, int16_t value) {
    Block b{};
    b[index] = value;
    return b;
}

Block Flat(int16_t value) {
    Block b;
    b.fill(value);
    return b;
}

// Every case runs through all variants.
class DctVariants : public ::testing::Test {
protected:
    static void ExpectIdct(const Block& in, const Block& want) {
        EXPECT_EQ(Apply<CxIdctPlain>(in), want) << "plain";
        EXPECT_EQ(Apply<CxIdctMmx>(in), want) << "mmx";
        EXPECT_EQ(Apply<CxIdctSse2>(in), want) << "sse2";
    }
    static void ExpectFdct(const Block& in, const Block& want) {
        EXPECT_EQ(Apply<CxFdctPlain>(in), want) << "plain";
        EXPECT_EQ(Apply<CxFdctMmx>(in), want) << "mmx";
        EXPECT_EQ(Apply<CxFdctSse2>(in), want) << "sse2";
    }
};

TEST_F(DctVariants, ZeroBlockStaysZero) {
    ExpectIdct(Block{}, Block{});
    ExpectFdct(Block{}, Block{});
}

TEST_F(DctVariants, IdctOfDcIsFlat) {
    for (int v = -256; v <= 255; ++v)
        ExpectIdct(Only(0, int16_t(8 * v)), Flat(int16_t(v)));
    ExpectIdct(Only(0, 4), Flat(0));
    ExpectIdct(Only(0, -4), Flat(0));
    ExpectIdct(Only(0, 2047), Flat(255));
    ExpectIdct(Only(0, -2048), Flat(-256));
}

TEST_F(DctVariants, IdctFirstHarmonicsAreTransposed) {
    const int16_t wave[8] = {69, 59, 39, 14, -14, -39, -59, -69};
    Block down, across;
    for (int i = 0; i < 64; ++i) {
        down[i] = wave[i / 8];
        across[i] = wave[i % 8];
    }
    ExpectIdct(Only(1, 400), down);   // first vertical harmonic
    ExpectIdct(Only(8, 400), across); // first horizontal harmonic
}

TEST_F(DctVariants, FdctOfFlatAndRamp) {
    ExpectFdct(Flat(255), Only(0, 2040));
    ExpectFdct(Flat(-256), Only(0, -2048));
    ExpectFdct(Flat(1), Only(0, 8));
    Block ramp, want{};
    for (int i = 0; i < 64; ++i)
        ramp[i] = int16_t(30 * (i % 8));
    want[0] = 840, want[8] = -547, want[24] = -57, want[40] = -17, want[56] = -4;
    ExpectFdct(ramp, want);
}

// Blocks with a negative sum exactly half-way between two results: in pass 1
// (row sum -1.5 * 4096 style) and in pass 2; rounding half up would give -19
// and -24 at the listed samples; and a sum of exactly -0.5 that must give -1
// (taking the sign after adding the rounding term gives 0).
TEST_F(DctVariants, NegativeHalfWaySumsRoundAwayFromZero) {
    struct Case {
        int i0, v0, i1, v1, sample, want;
    } cases[] = {
        {9, -161, 14, 126, 24, -20}, // pass 1
        {22, 79, 40, 119, 4, -25},   // pass 2
        {1, -92, 11, -136, 35, -1},  // -0.5
    };
    for (const Case& c : cases) {
        Block in{};
        in[c.i0] = int16_t(c.v0), in[c.i1] = int16_t(c.v1);
        Block want = TheModel().Run(in, true);
        ASSERT_EQ(want[c.sample], c.want);
        ExpectIdct(in, want);
    }
}

// The plain variant equals the matrix model on random blocks within the
// condition (the SIMD variants' parity with it is simdcheck's, on the same
// kinds of block).
TEST(DctModel, RandomBlocksMatchModel) {
    SimdRng rng(20240611);
    for (int n = 0; n < 20000; ++n) {
        const Block c = CoefficientBlock(rng);
        ASSERT_EQ(TheModel().Run(c, true), Apply<CxIdctPlain>(c)) << "idct block " << n;
        const Block s = SampleBlock(rng);
        ASSERT_EQ(TheModel().Run(s, false), Apply<CxFdctPlain>(s)) << "fdct block " << n;
    }
}

TEST(DctRoundTrip, FdctThenIdctRestoresSamples) {
    SimdRng rng(1180);
    int64_t sumSquares = 0;
    const int blocks = 20000;
    for (int n = 0; n < blocks; ++n) {
        Block s = SampleBlock(rng);
        Block back = Apply<CxIdctPlain>(Apply<CxFdctPlain>(s));
        for (int i = 0; i < 64; ++i) {
            int e = back[i] - s[i];
            ASSERT_LE(std::abs(e), 2) << "block " << n << " sample " << i;
            sumSquares += e * e;
        }
    }
    EXPECT_LT(double(sumSquares) / (64.0 * blocks), 0.1);
}

class DctFactory : public ::testing::Test {
protected:
    void SetUp() override { saved_ = CxSystemInfo.cpuFeatures; }
    void TearDown() override { CxSystemInfo.cpuFeatures = saved_; }
    uint32_t saved_ = 0;
};

// kCpuSse2 picks SSE2 only with kCpuMmx, so clearing kCpuMmx forces plain.
TEST_F(DctFactory, FeatureBitsSelectVariant) {
    enum { kPlain, kMmx, kSse2 };
    const struct {
        uint32_t features;
        int want;
    } cases[] = {
        {0, kPlain},
        {kCpuMmx, kMmx},
        {kCpuSse | kCpuMmxExt, kPlain},
        {kCpuSse2, kPlain},
        {kCpuMmx | kCpuSse | kCpuMmxExt, kMmx},
        {kCpuMmx | kCpuSse2, kSse2},
        {0x7F, kSse2},
    };
    for (const auto& c : cases) {
        CxSystemInfo.cpuFeatures = c.features;
        CxDct* idct = CreateIdct();
        CxDct* fdct = CreateFdct();
        const uint32_t features = c.features;
        EXPECT_EQ(dynamic_cast<CxIdctSse2*>(idct) != nullptr, c.want == kSse2) << features;
        EXPECT_EQ(dynamic_cast<CxIdctMmx*>(idct) != nullptr, c.want == kMmx) << features;
        EXPECT_EQ(dynamic_cast<CxIdctPlain*>(idct) != nullptr, c.want == kPlain) << features;
        EXPECT_EQ(dynamic_cast<CxFdctSse2*>(fdct) != nullptr, c.want == kSse2) << features;
        EXPECT_EQ(dynamic_cast<CxFdctMmx*>(fdct) != nullptr, c.want == kMmx) << features;
        EXPECT_EQ(dynamic_cast<CxFdctPlain*>(fdct) != nullptr, c.want == kPlain) << features;
        Block b = Only(0, 80);
        idct->Transform(b.data());
        EXPECT_EQ(b, Flat(10));
        idct->Release();
        fdct->Release();
    }
}

// The MMX routines clear the MMX state and the SSE2 ones never enter it: x87
// arithmetic right after them works (a full x87 tag word would give NaN).
template <class Idct, class Fdct> void ExpectX87Usable() {
    Block b = Only(0, 8);
    b[9] = 40;
    Idct().Transform(b.data());
    volatile long double x = 1.25L;
    EXPECT_EQ(double(x * 3), 3.75);
    Fdct().Transform(b.data());
    x = x * 4;
    EXPECT_EQ(double(x), 5.0);
}

TEST(DctMmxState, FloatingPointUsableAfterTransform) {
    ExpectX87Usable<CxIdctMmx, CxFdctMmx>();
    ExpectX87Usable<CxIdctSse2, CxFdctSse2>();
}

} // namespace
