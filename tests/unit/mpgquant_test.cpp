// Inverse quantisation against the standards' formulas on hand-made blocks.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "mpgquant.h"
#include "xlib.h"
#include "xvlc.h"

namespace {

struct QuantizerDeleter {
    void operator()(MpegQuantizer* q) const { q->Release(); }
};
using QuantizerPtr = std::unique_ptr<MpegQuantizer, QuantizerDeleter>;

// A quantiser of the given class with every slot flat at weight.
template <class T> QuantizerPtr FlatQuantizer(int32_t weight, int32_t scale) {
    QuantizerPtr q(new T);
    for (int32_t slot = 0; slot < 4; ++slot) {
        int32_t* m = q->MatrixForLoad(slot);
        for (int i = 0; i < 64; ++i)
            m[i] = weight;
    }
    q->SetScale(scale);
    return q;
}

enum Variant { kIntra1, kInter1, kIntra2, kInter2 };

void Dequant(MpegQuantizer& q, Variant v, int16_t* block) {
    switch (v) {
    case kIntra1:
        q.DequantIntra1(block, kIntraSlot);
        break;
    case kInter1:
        q.DequantInter1(block, kNonIntraSlot);
        break;
    case kIntra2:
        q.DequantIntra2(block, kIntraSlot);
        break;
    case kInter2:
        q.DequantInter2(block, kNonIntraSlot);
        break;
    }
}

// One coefficient at index 'at' (plus, for the MPEG-2 cases, whatever the
// mismatch rule does to coefficient 63).
struct Case {
    Variant variant;
    int32_t weight, scale, intraDcMult, at;
    int16_t level;
    int16_t expected;
    int16_t expected63; // coefficient 63 afterwards
};

TEST(Dequant, SingleCoefficients) {
    const Case cases[] = {
        // MPEG-1 intra AC: level * scale * w / 16, even results move toward zero.
        {kIntra1, 16, 2, 8, 1, 3, 5, 0},        // 6 -> 5
        {kIntra1, 16, 2, 8, 1, -3, -5, 0},      // -6 -> -5
        {kIntra1, 19, 6, 8, 9, 5, 35, 0},       // 35.6 -> 35
        {kIntra1, 8, 2, 8, 2, 1, 1, 0},         // 1
        {kIntra1, 255, 62, 8, 5, 255, 2047, 0}, // saturated
        {kIntra1, 255, 62, 8, 5, -255, -2048, 0},
        // MPEG-1 intra DC: level * intraDcMult in 16 bits, never saturated.
        {kIntra1, 16, 2, 8, 0, 300, 2400, 0},
        {kIntra1, 16, 2, 1, 0, -5, -5, 0},
        // MPEG-1 non-intra: (2 level + sign) * scale * w / 32, oddified; DC alike.
        {kInter1, 16, 2, 8, 0, 1, 3, 0},
        {kInter1, 16, 2, 8, 0, -2, -5, 0},
        {kInter1, 16, 4, 8, 7, 1, 5, 0},  // 6 -> 5
        {kInter1, 20, 6, 8, 7, 3, 25, 0}, // 26.25 -> 26 -> 25
        {kInter1, 20, 6, 8, 7, -3, -25, 0},
        {kInter1, 255, 112, 8, 7, -2048, -2048, 0},
        // MPEG-2 intra: no oddification; DC saturated; mismatch on coefficient 63.
        {kIntra2, 16, 2, 8, 1, 3, 6, 1}, // sum 6 even: 63 toggled
        {kIntra2, 16, 2, 8, 0, 300, 2047, 0},
        {kIntra2, 16, 2, 8, 0, -300, -2048, 1},
        {kIntra2, 16, 2, 1, 0, 5, 5, 0},
        {kIntra2, 16, 2, 8, 63, 3, 7, 7},    // 6 even -> 7
        {kIntra2, 16, 2, 8, 63, -3, -5, -5}, // -6 even -> -5
        // MPEG-2 non-intra.
        {kInter2, 16, 2, 8, 0, 1, 3, 0},
        {kInter2, 16, 2, 8, 0, 2, 5, 0},
        {kInter2, 16, 4, 8, 0, 1, 6, 1},
        {kInter2, 16, 4, 8, 63, 1, 7, 7},
        {kInter2, 16, 4, 8, 63, -1, -5, -5},
        {kInter2, 255, 112, 8, 63, 2047, 2047, 2047}, // saturated, odd: unchanged
        {kInter2, 255, 112, 8, 63, -2048, -2047, -2047},
    };
    for (const Case& c : cases) {
        QuantizerPtr q = FlatQuantizer<MpegQuantizerPlain>(c.weight, c.scale);
        q->intraDcMult = c.intraDcMult;
        int16_t block[64] = {};
        block[c.at] = c.level;
        Dequant(*q, c.variant, block);
        const int index = int(&c - cases);
        if (c.at != 63) {
            EXPECT_EQ(c.expected, block[c.at]) << "case " << index;
        }
        EXPECT_EQ(c.expected63, block[63]) << "case " << index;
        for (int i = 0; i < 63; ++i) {
            if (i != c.at) {
                EXPECT_EQ(0, block[i]) << "case " << index << " index " << i;
            }
        }
    }
}

// The mismatch rule sums all 64 results: two odd values give an even sum.
// The signed non-intra table codes what the sign and magnitude one does, and
// its formula gives the same coefficient on every scaled weight.
TEST(Dequant, SignedNonIntraTableMatchesSignAndMagnitude) {
    static bool tried[256][256]; // factor and bias bytes whose weights were run
    for (uint32_t i = 0; i < sizeof(dctTableInter.slots) / sizeof(DctSlot); ++i) {
        const DctSlot& a = dctTableInter.slots[i];
        const DctSlot& s = dctTableInterSigned.slots[i];
        ASSERT_EQ(a.length, s.length) << i;
        ASSERT_EQ(a.advance, s.advance) << i;
        if (a.advance > 64 || tried[s.factor][static_cast<uint8_t>(s.sign)])
            continue;
        tried[s.factor][static_cast<uint8_t>(s.sign)] = true;
        for (int32_t m = 1; m <= 255 * 112; ++m)
            ASSERT_EQ(DequantiseSignedNonIntra(static_cast<int8_t>(s.factor), s.sign, m),
                      (DequantiseFactor<true, false, false>(a.factor, a.sign, m)))
                << "slot " << i << " weight " << m;
    }
}

TEST(Dequant, MismatchControlSumsTheWholeBlock) {
    QuantizerPtr q = FlatQuantizer<MpegQuantizerPlain>(16, 2);
    int16_t block[64] = {};
    block[0] = 1;  // 3
    block[10] = 1; // 3
    q->DequantInter2(block, kNonIntraSlot);
    EXPECT_EQ(3, block[0]);
    EXPECT_EQ(3, block[10]);
    EXPECT_EQ(1, block[63]);

    int16_t odd[64] = {};
    odd[0] = 1;
    odd[10] = 1;
    odd[20] = 2; // 3 + 3 + 5 = 11
    q->DequantInter2(odd, kNonIntraSlot);
    EXPECT_EQ(0, odd[63]);

    int16_t empty[64] = {}; // sum 0 is even
    q->DequantIntra2(empty, kIntraSlot);
    EXPECT_EQ(1, empty[63]);
    int16_t empty1[64] = {}; // MPEG-1 has no mismatch control
    q->DequantInter1(empty1, kNonIntraSlot);
    EXPECT_EQ(0, empty1[63]);
}

TEST(Dequant, UsesEachCoefficientsOwnWeight) {
    QuantizerPtr q(new MpegQuantizerPlain);
    q->SetScale(2);
    int16_t block[64] = {};
    block[1] = 1;  // vertical frequency 1: default weight 16
    block[32] = 1; // horizontal frequency 4: default weight 26
    block[4] = 1;  // vertical frequency 4: default weight 22
    q->DequantIntra2(block, kIntraSlot);
    EXPECT_EQ(2, block[1]);  // 1 * 2 * 16 / 16
    EXPECT_EQ(3, block[32]); // 1 * 2 * 26 / 16 = 3.25
    EXPECT_EQ(2, block[4]);  // 2.75
}

TEST(Quantizer, MatrixSlotsShareUntilLoadedSeparately) {
    QuantizerPtr q(new MpegQuantizerPlain);
    q->SetScale(3);
    EXPECT_EQ(3 * defaultIntraMatrix[9], q->ScaledMatrix(kChromaIntraSlot)[9]);
    EXPECT_EQ(48, q->ScaledMatrix(kChromaNonIntraSlot)[9]);

    q->MatrixForLoad(kIntraSlot)[9] = 40;
    q->MatrixForLoad(kNonIntraSlot)[9] = 50;
    q->SetScale(3); // same scale, changed matrices: rescaled
    EXPECT_EQ(120, q->ScaledMatrix(kIntraSlot)[9]);
    EXPECT_EQ(120, q->ScaledMatrix(kChromaIntraSlot)[9]);
    EXPECT_EQ(150, q->ScaledMatrix(kChromaNonIntraSlot)[9]);

    q->MatrixForLoad(kChromaIntraSlot)[9] = 60;
    q->SetScale(3);
    EXPECT_EQ(120, q->ScaledMatrix(kIntraSlot)[9]);
    EXPECT_EQ(180, q->ScaledMatrix(kChromaIntraSlot)[9]);
    q->MatrixForLoad(kIntraSlot)[9] = 70; // loading slot 0 again re-joins slot 2
    q->SetScale(2);
    EXPECT_EQ(140, q->ScaledMatrix(kChromaIntraSlot)[9]);

    q->ResetMatrices();
    q->SetScale(2);
    for (int32_t slot = 0; slot < 4; ++slot)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(2 * (slot & 1 ? 16 : defaultIntraMatrix[i]), q->ScaledMatrix(slot)[i]);
}

// The coefficient loops' weights are the scaled matrices read in scan order
// (from the last position down), after every change of scale, matrix or
// scan, and no table level saturates on them when they say so.
TEST(Quantizer, ScanWeightsFollowScaleMatricesAndScan) {
    QuantizerPtr q(new MpegQuantizerPlain);
    std::mt19937 rng(77);
    auto check = [&](const char* what) {
        for (const uint8_t* scan : {zigzagScan, alternateScan}) {
            for (int32_t slot = 0; slot < 4; ++slot) {
                const ScanWeights& w = q->Weights(slot, scan);
                bool fits = true;
                for (int32_t k = 0; k < 64; ++k) {
                    ASSERT_EQ(scan[63 - k], w.Position(k)) << what << ", slot " << slot;
                    ASSERT_EQ(q->ScaledMatrix(slot)[scan[63 - k]], w.Weight(k))
                        << what << ", slot " << slot << ", k " << k;
                    fits = fits && ((2 * kDctMaxTableLevel + 1) * w.Weight(k) >> 5) <= 2047;
                }
                EXPECT_EQ(fits, w.unsaturated != 0) << what << ", slot " << slot;
            }
        }
    };
    q->SetScale(2);
    check("defaults");
    for (int32_t slot = 0; slot < 4; ++slot)
        for (int i = 0; i < 64; ++i)
            q->MatrixForLoad(slot)[i] = 1 + int32_t(rng() % 255);
    q->SetScale(2);
    check("loaded");
    MpegQuantizer::Matrices saved;
    q->SaveMatrices(saved);
    for (int32_t scale : {3, 112, 9})
        q->SetScale(scale), check("new scale");
    q->MatrixForLoad(kIntraSlot)[5] = 200; // slot 2 reads slot 0 again
    q->SetScale(9);
    check("reloaded");
    q->RestoreMatrices(saved);
    q->SetScale(40);
    check("restored");
}

TEST(Quantizer, DefaultTables) {
    // Column-major: index 8 * horizontal + vertical frequency.
    EXPECT_EQ(26, defaultIntraMatrix[8 * 4 + 0]);
    EXPECT_EQ(22, defaultIntraMatrix[8 * 0 + 4]);
    EXPECT_EQ(69, defaultIntraMatrix[8 * 7 + 6]);
    EXPECT_EQ(83, defaultIntraMatrix[63]);
    const uint8_t nonLinear[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                   14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                   48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
    for (int code = 0; code < 32; ++code) {
        EXPECT_EQ(2 * code, quantiserScaleTable[code][0]);
        EXPECT_EQ(nonLinear[code], quantiserScaleTable[code][1]);
    }
}

TEST(Quantizer, CreateQuantizerFollowsTheMmxBit) {
    const uint32_t saved = CxSystemInfo.cpuFeatures;
    CxSystemInfo.cpuFeatures = saved & ~kCpuMmx;
    QuantizerPtr plain(CreateQuantizer());
    CxSystemInfo.cpuFeatures = saved | kCpuMmx;
    QuantizerPtr mmx(CreateQuantizer());
    CxSystemInfo.cpuFeatures = saved;
    EXPECT_NE(nullptr, dynamic_cast<MpegQuantizerPlain*>(plain.get()));
    EXPECT_NE(nullptr, dynamic_cast<MpegQuantizerMmx*>(mmx.get()));
    EXPECT_EQ(8, mmx->intraDcMult);
    mmx->SetScale(4);
    EXPECT_EQ(4 * defaultIntraMatrix[17], mmx->ScaledMatrix(kIntraSlot)[17]);
    EXPECT_EQ(64, mmx->ScaledMatrix(kNonIntraSlot)[17]);
}

} // namespace
