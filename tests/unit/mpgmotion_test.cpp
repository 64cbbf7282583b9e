// Macroblock reconstruction from hand-set macroblocks (frame, field and dual
// prime prediction, field DCT, clamping) against the standard's formulas, and
// the kernel sets against each other.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine_stream.h"
#include "mpgmotion.h"
#include "xlib.h"

using namespace enginetest;

namespace {

// Checks macroblock reconstruction on a small 4:2:0 picture by computing the expected samples a
// second, slower way. The fixture fills the reference planes and residual blocks with repeatable
// noise, Run copies one Mb description into the decoder and reconstructs it into d.current, and
// Expect derives the same samples from the same references and blocks, one at a time. Tests that
// need particular residuals or references overwrite them between the fixture's setup and Run. The
// kernel selection test stands apart: it compares the addresses of the returned sets and changes
// the global CPU feature word for a while.
constexpr int32_t kSize = 64; // 4 x 4 macroblocks

// x // 2 of the dual-prime rule: halves rounded away from zero.
int32_t RoundHalfAway(int32_t x) {
    // Division truncates toward zero, so the negative side is mirrored: 3 gives 2, -3 gives -2,
    // and the even value 4 stays 2.
    return x >= 0 ? (x + 1) / 2 : -((-x + 1) / 2);
}

// Half-sample prediction at (2x + hx, 2y + hy) half samples of one field
// (step 2, first line 'field') or of the frame (step 1, field 0).
int32_t Sample(const uint8_t* plane, int32_t pitch, int32_t step, int32_t field, int32_t hx2,
               int32_t hy2) {
    // The shift floors and the mask keeps the half bit, so negative positions work too: -3 becomes
    // sample -2 with fraction 1, which is -1.5.
    const int32_t x = hx2 >> 1, y = hy2 >> 1, fx = hx2 & 1, fy = hy2 & 1;
    auto at = [&](int32_t xx, int32_t yy) { return plane[(yy * step + field) * pitch + xx]; };
    // One formula serves all four cases. Without fractions the four terms are the same sample and
    // it returns unchanged; with one fraction the sum reduces to (a + b + 1) >> 1.
    return (at(x, y) + at(x + fx, y) + at(x, y + fy) + at(x + fx, y + fy) + 2) >> 2;
}

// One macroblock in the decoder's terms. In v, r is the first or second vector, s is forward or
// backward, and t is horizontal or vertical, in half samples. The cases below use aggregate
// initialisation, so field order matters and omitted vectors are zero.
struct Mb {
    const char* name;
    int32_t type;       // 2 P, 3 B
    int32_t flags;      // kMbMotion*
    int32_t motionType; // frame_motion_type
    int32_t v[2][2][2]; // [r][s][t]
    int32_t select[2][2];
    int32_t dmv[2];
    int32_t topFieldFirst;
    int32_t dctType;
    int32_t cbp;
};

class Reconstruct : public ::testing::Test {
protected:
    void SetUp() override {
        d.SetGeometry(kSize, kSize);
        // The fixed seed gives every run the same data, so a failure can be reproduced.
        std::mt19937 rng(99);
        for (uint8_t** frame : {d.forward, d.backward})
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < kPictureStride * kSize; ++i)
                    frame[p][i] = uint8_t(rng());
        for (auto& block : d.mb.blocks)
            for (int16_t& v : block)
                v = int16_t(int32_t(rng() % 61) - 30);
    }

    // Expected samples of plane p for the macroblock at (col, row).
    void Expect(const Mb& m, int32_t col, int32_t row, int32_t p, uint8_t* out) {
        // Chroma has half the size and half the pitch. Vectors are divided by sub with truncation
        // toward zero, so a luma -3 becomes a chroma -1, not -2.
        const int32_t sub = p ? 2 : 1, n = 16 / sub, pitch = kPictureStride / sub;
        const int32_t x0 = col * n, y0 = row * n;
        for (int32_t i = 0; i < n; ++i) {
            for (int32_t j = 0; j < n; ++j) {
                int32_t pred[2] = {0, 0}, count = 0;
                for (int32_t s = 0; s < 2; ++s) {
                    // A P macroblock is predicted forward even without the motion flag; its zero
                    // vectors then copy the block at the same place.
                    const bool use = s ? (m.flags & kMbMotionBackward)
                                       : (m.flags & kMbMotionForward) || m.type == 2;
                    if (!use)
                        continue;
                    const uint8_t* ref = (s ? d.backward : d.forward)[p];
                    if (m.motionType == 2) {
                        const int32_t vx = m.v[0][s][0] / sub, vy = m.v[0][s][1] / sub;
                        pred[count++] =
                            Sample(ref, pitch, 1, 0, 2 * (x0 + j) + vx, 2 * (y0 + i) + vy);
                    } else {
                        // y0 is even, so the parity of i is also the parity of the picture line,
                        // and f names the field the line belongs to.
                        const int32_t f = i & 1;
                        const int32_t fy = (y0 + i) >> 1; // line in the field
                        if (m.motionType == 1) {
                            // In field prediction the first vector serves the even lines and the
                            // second the odd ones, while select says which reference field each
                            // reads.
                            const int32_t vx = m.v[f][s][0] / sub, vy = m.v[f][s][1] / sub;
                            pred[count++] = Sample(ref, pitch, 2, m.select[f][s], 2 * (x0 + j) + vx,
                                                   2 * fy + vy);
                        } else {
                            const int32_t* v0 = m.v[0][0];
                            // The opposite field is one field period away for the field shown
                            // first and three for the other, hence the scale of 1 or 3 before
                            // halving.
                            const int32_t mm = (f == 0) == (m.topFieldFirst != 0) ? 1 : 3;
                            const int32_t dx = RoundHalfAway(v0[0] * mm) + m.dmv[0];
                            // The last term corrects for the vertical offset between the two
                            // fields: -1 for top lines, +1 for bottom lines.
                            const int32_t dy = RoundHalfAway(v0[1] * mm) + m.dmv[1] + (f ? 1 : -1);
                            const int32_t same = Sample(
                                ref, pitch, 2, f, 2 * (x0 + j) + v0[0] / sub, 2 * fy + v0[1] / sub);
                            const int32_t opposite = Sample(
                                ref, pitch, 2, 1 - f, 2 * (x0 + j) + dx / sub, 2 * fy + dy / sub);
                            pred[count++] = (same + opposite + 1) >> 1;
                        }
                    }
                }
                // Two directions are averaged with halves rounded up; a single one is used as it
                // is.
                int32_t v = count == 2 ? (pred[0] + pred[1] + 1) >> 1 : pred[0];
                // Residual: luma block by the DCT type, chroma block 4 or 5.
                int32_t block, r, c = j & 7;
                if (p == 0) {
                    const int32_t half = m.dctType ? (i & 1) : (i >> 3);
                    block = 2 * half + (j >> 3);
                    r = m.dctType ? (i >> 1) : (i & 7);
                } else {
                    block = 3 + p;
                    r = i;
                }
                // Bit 11 stands for block 0 and bit 6 for block 5, so 0xFC0 codes all six and
                // 0x840 only blocks 0 and 5.
                if (m.cbp & (1 << (11 - block)))
                    v += d.mb.blocks[block][8 * r + c];
                out[i * n + j] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }

    // Leaves d.mb.blocks alone, so the residuals are whatever the fixture or the test put there.
    void Run(const Mb& m, int32_t col, int32_t row) {
        d.pic.picture_coding_type = m.type;
        d.pic.top_field_first = m.topFieldFirst;
        d.mb.mbFlags = m.flags;
        d.mb.frame_motion_type = m.motionType;
        std::memcpy(d.mb.vector, m.v, sizeof m.v);
        std::memcpy(d.mb.motion_vertical_field_select, m.select, sizeof m.select);
        d.mb.dmvector[0] = m.dmv[0];
        d.mb.dmvector[1] = m.dmv[1];
        d.mb.dct_type = m.dctType;
        d.mb.cbp = m.cbp;
        d.mb.mbCol = col;
        d.slice.mbRow = row;
        d.ReconstructMacroblock();
    }

    TestDecoder d;
};

// DerivedDualPrimeVectors picks entry 7 by index, so new cases belong at the end.
const Mb kCases[] = {
    {"frame P (3, 1)", 2, kMbMotionForward, 2, {{{3, 1}}}, {}, {}, 0, 0, 0xFC0},
    {"frame P (-3, -5) uncoded", 2, kMbMotionForward, 2, {{{-3, -5}}}, {}, {}, 0, 0, 0},
    {"P without motion", 2, 0, 2, {}, {}, {}, 0, 0, 0x840},
    {"frame B both",
     3,
     kMbMotionForward | kMbMotionBackward,
     2,
     {{{5, -2}, {-1, 3}}},
     {},
     {},
     0,
     0,
     0xA80},
    {"frame B backward", 3, kMbMotionBackward, 2, {{{0, 0}, {-7, 9}}}, {}, {}, 0, 0, 0x400},
    {"field P, field DCT",
     2,
     kMbMotionForward,
     1,
     {{{-3, 5}}, {{2, -1}}},
     {{1}, {0}},
     {},
     0,
     1,
     0xFC0},
    {"field B both",
     3,
     kMbMotionForward | kMbMotionBackward,
     1,
     {{{1, 2}, {-2, 3}}, {{5, -3}, {0, 1}}},
     {{0, 1}, {1, 0}},
     {},
     0,
     0,
     0x0C0},
    {"dual prime tff", 2, kMbMotionForward, 3, {{{4, 2}}}, {}, {0, 0}, 1, 0, 0},
    {"dual prime bff", 2, kMbMotionForward, 3, {{{-3, 3}}}, {}, {1, -1}, 0, 1, 0xF00},
    {"dual prime odd", 2, kMbMotionForward, 3, {{{7, -5}}}, {}, {-1, 1}, 1, 0, 0x0C0},
};

TEST_F(Reconstruct, PredictionsFollowTheStandard) {
    for (const Mb& m : kCases) {
        // Macroblock (1, 1) has a full macroblock of margin on every side. The vectors in the
        // table stay within it, which Expect needs because it doesn't clamp.
        Run(m, 1, 1);
        for (int32_t p = 0; p < 3; ++p) {
            const int32_t n = p ? 8 : 16, pitch = kPictureStride / (p ? 2 : 1);
            uint8_t want[256];
            Expect(m, 1, 1, p, want);
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    ASSERT_EQ(want[i * n + j], d.current[p][(n + i) * pitch + n + j])
                        << m.name << " plane " << p << " at " << i << "," << j;
        }
    }
}

// For the vector (4, 2), top field first and no differential, the top lines get (2, 1 - 1) = (2,
// 0). The bottom lines use three times the vector, (12, 6), halved to (6, 3) and corrected to (6,
// 4).
TEST_F(Reconstruct, DerivedDualPrimeVectors) {
    Run(kCases[7], 1, 1);
    EXPECT_EQ(2, d.mb.vector[2][0][0]);
    EXPECT_EQ(0, d.mb.vector[2][0][1]);
    EXPECT_EQ(6, d.mb.vector[3][0][0]);
    EXPECT_EQ(4, d.mb.vector[3][0][1]);
}

// A vector that leaves the picture reads the nearest block inside it.
TEST_F(Reconstruct, VectorsOutsideThePictureAreClamped) {
    struct Far {
        int32_t col, row, motionType, vx, vy;
    };
    const Far cases[] = {
        {0, 0, 2, -400, -300}, {3, 3, 2, 4000, 3000}, {0, 3, 1, -64, 900}, {3, 0, 3, 3000, -3000}};
    for (const Far& f : cases) {
        Mb far = {"far",
                  2,
                  kMbMotionForward,
                  f.motionType,
                  {{{f.vx, f.vy}}, {{f.vx, f.vy}}},
                  {{0}, {1}},
                  {},
                  1,
                  0,
                  0};
        Run(far, f.col, f.row);
        // The second run writes to the same macroblock, so the first result has to be copied out.
        uint8_t got[256];
        for (int i = 0; i < 16; ++i)
            std::memcpy(got + 16 * i, d.current[0] + (16 * f.row + i) * kPictureStride + 16 * f.col,
                        16);
        // The same macroblock with the vector that points at the clamped place.
        const int32_t x = f.vx > 0 ? 2 * (kSize - 16 - 16 * f.col) : -32 * f.col;
        const int32_t yFrame = f.vy > 0 ? 2 * (kSize - 16 - 16 * f.row) : -32 * f.row;
        // Field vectors count lines of one field, so the same distance is half as many units.
        const int32_t y = f.motionType == 2 ? yFrame : yFrame / 2;
        Mb near = far;
        for (auto& r : near.v)
            r[0][0] = x, r[0][1] = y;
        near.dmv[0] = near.dmv[1] = 0;
        if (f.motionType == 3)
            continue; // derived vectors differ; the check is that nothing outside is read
        Run(near, f.col, f.row);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(0, std::memcmp(got + 16 * i,
                                     d.current[0] + (16 * f.row + i) * kPictureStride + 16 * f.col,
                                     16))
                << "case " << f.col << "," << f.row << " line " << i;
    }
}

TEST_F(Reconstruct, IntraStoreAndFieldDct) {
    for (int i = 0; i < 64; ++i) {
        d.mb.blocks[0][i] = 100;
        d.mb.blocks[1][i] = int16_t(i == 0 ? -5 : 300);
        d.mb.blocks[2][i] = 50;
        d.mb.blocks[3][i] = 0;
    }
    // cbp is 0, yet the blocks must still be stored: an intra macroblock doesn't depend on the
    // pattern.
    Mb intra = {"intra", 1, kMbIntra, 2, {}, {}, {}, 0, 1, 0};
    Run(intra, 2, 1);
    const uint8_t* y = d.current[0] + 16 * kPictureStride + 32;
    for (int line = 0; line < 16; ++line)
        EXPECT_EQ(line & 1 ? 50 : 100, y[line * kPictureStride]) << line;
    EXPECT_EQ(0, y[8]);   // -5 stores as 0
    EXPECT_EQ(255, y[9]); // 300 as 255
}

TEST_F(Reconstruct, ResidualSaturates) {
    for (int p = 0; p < 3; ++p)
        std::memset(d.forward[p], 250, kPictureStride * kSize);
    for (int i = 0; i < 64; ++i)
        d.mb.blocks[0][i] = int16_t(i < 32 ? 10 : -300);
    // Only block 0 is coded, over a flat 250: its first four rows reach 260 and clip to 255, the
    // rest reach -50 and clip to 0, and the neighbouring block keeps 250.
    Mb m = {"sat", 2, kMbMotionForward, 2, {}, {}, {}, 0, 0, 0x800};
    Run(m, 0, 0);
    EXPECT_EQ(255, d.current[0][0]);
    EXPECT_EQ(0, d.current[0][4 * kPictureStride]);
    EXPECT_EQ(250, d.current[0][8]);
}

// The set follows the system information's bits, which the processor probe
// sets only where the processor has SSE2 (AVX2) and the system saves its
// registers: SSE2 needs both kCpuMmx and kCpuSse2, AVX2 those and kCpuAvx2.
// The sets' parity is simdcheck's.
TEST(MotionKernels, ChosenByFeatureBits) {
    const MotionKernels* plain = &PlainMotionKernels();
    const MotionKernels* sse2 = &MotionKernelsFor(kCpuMmx | kCpuSse2);
    const MotionKernels* avx2 = &MotionKernelsFor(kCpuMmx | kCpuSse2 | kCpuAvx2);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_NE(plain, sse2);
    EXPECT_NE(plain, avx2);
    EXPECT_NE(sse2, avx2);
#endif
    // Each of these masks lacks kCpuMmx or kCpuSse2, so the plain set must come back even where
    // kCpuAvx2 is present.
    for (uint32_t bits : {0u, uint32_t(kCpuMmx), uint32_t(kCpuSse2), uint32_t(kCpuSse | kCpuMmxExt),
                          uint32_t(kCpuMmx | kCpuSse | kCpuMmxExt), uint32_t(kCpuAvx2),
                          uint32_t(kCpuMmx | kCpuAvx2), uint32_t(kCpuSse2 | kCpuAvx2)})
        EXPECT_EQ(plain, &MotionKernelsFor(bits)) << bits;
    EXPECT_EQ(sse2, &MotionKernelsFor(0x7F));
    EXPECT_EQ(avx2, &MotionKernelsFor(0xFF));
    // The feature word is global and must be put back for later tests. The checks in between are
    // EXPECTs, which carry on after a failure, so the restore is still reached.
    const uint32_t saved = CxSystemInfo.cpuFeatures;
    CxSystemInfo.cpuFeatures = kCpuMmx | kCpuSse2;
    EXPECT_EQ(sse2, &SelectMotionKernels());
    CxSystemInfo.cpuFeatures = kCpuSse2;
    EXPECT_EQ(plain, &SelectMotionKernels());
    CxSystemInfo.cpuFeatures = saved;
}

} // namespace
