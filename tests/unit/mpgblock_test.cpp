// Coefficient blocks: hand-coded blocks against the quantiser's dequantisers
// and the transform applied to the same coefficients.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "dct.h"
#include "engine_stream.h"
#include "mpgblock.h"
#include "mpgquant.h"

using namespace enginetest;

namespace {

// run counts the zeros skipped in scan order before the coefficient, level is its signed value.
// The tests build no zero level, since a zero belongs to a run.
struct Coefficient {
    int32_t run, level;
};

// tableOne goes with intra cases: PutCoefficients writes non-intra blocks with table zero whatever
// the flag says, while the tests point the decoder at dctOne by the flag alone.
struct Case {
    bool mpeg2, intra, tableOne, alternate;
};

// One parameter set gives both the coder's choice of table and escape form and the decoder's
// settings, so the two have to be read from the same Case.
class BlockTest : public ::testing::TestWithParam<Case> {
protected:
    // Codes (run, level) pairs with the table's code or an escape.
    void PutCoefficients(Bits& b, const std::vector<Coefficient>& cs, bool first,
                         std::mt19937& rng) {
        const VlcCode* table = GetParam().intra && GetParam().tableOne ? dctCodesOne : dctCodesZero;
        for (const Coefficient& c : cs) {
            // A non-intra block cannot open with End of Block, so run 0 with level 1 or -1 has a
            // two-bit form there: 10 for +1 and 11 for -1. Later in the block 10 is End of Block,
            // hence the first flag. Intra blocks are excluded because their DC is coded before the
            // pairs.
            if (first && !GetParam().intra && c.run == 0 && (c.level == 1 || c.level == -1)) {
                b.Put(c.level < 0 ? 3 : 2, 2); // "1s"
            } else if (const VlcCode* e = FindDct(table, c.run, c.level); e && rng() % 2) {
                // The coin is drawn when the table holds the pair, so about half of the codable
                // pairs still go out as escapes and both decoding paths see small levels.
                b.Code(*e);
            } else if (GetParam().mpeg2) {
                // MPEG-2 escape: 000001, six bits of run and a 12-bit two's complement level; -5
                // is written as 0xFFB.
                b.Put(1, 6).Put(uint32_t(c.run), 6).Put(uint32_t(c.level) & 0xFFF, 12);
            } else {
                b.Put(1, 6).Put(uint32_t(c.run), 6);
                // MPEG-1 escapes take one level byte for -127..127 and two beyond. The bytes 0 and
                // 0x80 announce the long form, so neither can stand for a level: 200 becomes 00
                // C8, and -200 becomes 80 38, as -200 + 256 is 56.
                if (c.level >= -127 && c.level <= 127)
                    b.Put(uint32_t(c.level) & 0xFF, 8);
                else if (c.level > 0)
                    b.Put(0, 8).Put(uint32_t(c.level), 8);
                else
                    b.Put(0x80, 8).Put(uint32_t(c.level + 256), 8);
            }
            first = false;
        }
        // Entry 0 of either table is End of Block. It is written even for an empty list, which is
        // how a DC-only intra block ends.
        b.Code(table[0]); // End of Block
    }
};

// Random blocks, including DC-only ones, decode to what the quantiser and the
// transform make of the same coefficients.
TEST_P(BlockTest, MatchesQuantiserAndTransform) {
    const Case k = GetParam();
    // The fixed seed makes a failing trial number reproducible, as long as the order of the rng()
    // draws below is kept.
    std::mt19937 rng(1234);
    TestDecoder d;
    // These settings stand in for parsed headers. Precision 0 and intraDcMult 8 belong together
    // and must be changed together.
    d.isMpeg2 = k.mpeg2;
    d.pic.picture_coding_type = k.intra ? 1 : 2;
    d.pic.intra_dc_precision = 0;
    d.quantizer->intraDcMult = 8;
    d.scan = k.alternate ? alternateScan : zigzagScan;
    d.coefficientTable = k.tableOne ? &d.vlc->dctOne : &d.vlc->dctZero;
    CxDct* idct = CreateIdct();
    for (int trial = 0; trial < 400; ++trial) {
        // The slot is handed alike to the decoder and to the reference, so each of the four serves
        // intra and non-intra blocks here.
        const int32_t slot = int32_t(rng() % 4);
        int32_t* raw = d.quantizer->MatrixForLoad(slot);
        for (int i = 0; i < 64; ++i)
            raw[i] = 1 + int32_t(rng() % 255);
        // The scale is even: 0..62 for MPEG-2 and 2..64 for MPEG-1. It is set after the weights
        // have been written and before either side dequantises.
        d.quantizer->SetScale(int32_t(rng() % 32) * 2 + (k.mpeg2 ? 0 : 2));
        // The largest magnitude used is one the escape holds with both signs: 2047 in 12 bits, 255
        // in the MPEG-1 long form.
        const int32_t maxLevel = k.mpeg2 ? 2047 : 255;
        std::vector<Coefficient> cs;
        // Each fifth trial has no pairs, which gives DC-only intra blocks; a non-intra block gets
        // one pair further down.
        const int count = trial % 5 == 0 ? 0 : int(rng() % 12);
        // Intra pairs start at scan position 1, as position 0 is the DC that PutDc writes.
        int32_t pos = k.intra ? 1 : 0;
        for (int i = 0; i < count; ++i) {
            const int32_t run = int32_t(rng() % 6);
            // The coefficient would land on pos + run. From pos 60 a run of 3 reaches 63 and is
            // kept, while a run of 5 would reach 65 and ends the list.
            if (pos + run > 63)
                break;
            int32_t level = int32_t(rng() % 40) + 1;
            if (rng() % 8 == 0)
                level = int32_t(rng() % maxLevel) + 1;
            cs.push_back({run, rng() % 2 ? level : -level});
            pos += run + 1;
        }
        // An End of Block written first would be read as the short code for +1, so a non-intra
        // block needs at least one coefficient.
        if (!k.intra && cs.empty())
            cs.push_back({0, 1});

        Bits b;
        int16_t ref[64] = {};
        const int32_t component = int32_t(rng() % 3);
        // The difference is -127..127, so with a predictor of 128 the DC stays within 1..255.
        const int32_t diff = int32_t(rng() % 255) - 127;
        if (k.intra) {
            d.slice.dc_dct_pred[component] = 128;
            PutDc(b, component == 0 ? dcSizeLumaCodes : dcSizeChromaCodes, diff);
            // The DC goes in before the intraDcMult scaling, in the same unit as the predictor
            // that is compared after decoding.
            ref[0] = int16_t(128 + diff);
        }
        PutCoefficients(b, cs, true, rng);
        // The padding keeps the end of the buffer away from the block, so that this test does not
        // touch the end-of-data handling.
        b.Put(0, 32);
        int32_t at = k.intra ? 1 : 0;
        // Rebuilds the positions from the runs. In an intra block the pair (2, 5) moves at from 1
        // to 3, stores 5 at scan[3], which is index 2 in the zigzag, and leaves at on 4 for the
        // next pair.
        for (const Coefficient& c : cs) {
            at += c.run;
            ref[d.scan[at++]] = int16_t(c.level);
        }
        if (k.intra) {
            if (k.mpeg2)
                d.quantizer->DequantIntra2(ref, slot);
            else
                d.quantizer->DequantIntra1(ref, slot);
        } else if (k.mpeg2) {
            d.quantizer->DequantInter2(ref, slot);
        } else {
            d.quantizer->DequantInter1(ref, slot);
        }
        idct->Transform(ref);

        d.Feed(b.bytes);
        // Left uninitialised on purpose of the comparison: all 64 values are checked, so the
        // decoder has to write the zeros too.
        int16_t block[64];
        if (k.intra && k.mpeg2)
            d.DecodeIntraBlock2(block, component, slot);
        else if (k.intra)
            d.DecodeIntraBlock1(block, component, slot);
        else if (k.mpeg2)
            d.DecodeInterBlock2(block, slot);
        else
            d.DecodeInterBlock1(block, slot);
        ASSERT_EQ(0, std::memcmp(block, ref, sizeof ref)) << "trial " << trial;
        if (k.intra) {
            // The predictor keeps the unscaled DC, since the next block's difference is added to
            // it.
            EXPECT_EQ(128 + diff, d.slice.dc_dct_pred[component]);
        }
    }
    idct->Release();
}

// The decoder's macroblock loops in reach.
class MacroblockDecoder : public TestDecoder {
public:
    using MpegVideoDecoder::DecodeInterBlocks1;
    using MpegVideoDecoder::DecodeInterBlocks2;
    using MpegVideoDecoder::DecodeIntraBlocks1;
    using MpegVideoDecoder::DecodeIntraBlocks2;
    using MpegVideoDecoder::Left;
};

// A macroblock's blocks decode in the macroblock loops as the one-block
// decoders decode them one by one: the same coefficients or transforms, the
// same deferrals, DC predictors and bits left, for weights that can saturate
// and weights that cannot, with the data ending anywhere after the last
// block (which moves the loops' hand-over to the one-block decoders).
TEST_P(BlockTest, MacroblockLoopsMatchBlockDecoders) {
    const Case k = GetParam();
    std::mt19937 rng(4321);
    // Both decoders get the same settings, weights and bytes; loops takes a whole macroblock in
    // one call, single takes it block by block.
    MacroblockDecoder loops, single;
    for (MacroblockDecoder* d : {&loops, &single}) {
        d->isMpeg2 = k.mpeg2;
        d->pic.picture_coding_type = k.intra ? 1 : 2;
        d->quantizer->intraDcMult = 8;
        d->scan = k.alternate ? alternateScan : zigzagScan;
        d->coefficientTable = k.tableOne ? &d->vlc->dctOne : &d->vlc->dctZero;
        // Chroma format 2 gives MPEG-2 eight blocks per macroblock, format 1 gives MPEG-1 six, so
        // both choices of chroma slot are reached.
        d->SetGeometry(64, 64, k.mpeg2 ? 2 : 1);
    }
    const int32_t count = loops.seq.blocksPerMb;
    for (int trial = 0; trial < 300; ++trial) {
        // Slots 0..3 with weights 1..255 on a scale of 2 (no table level
        // saturates) or up to 62.
        const int32_t scale = trial % 2 ? 2 : int32_t(rng() % 31) * 2 + 2;
        for (int32_t slot = 0; slot < 4; ++slot) {
            int32_t w[64];
            for (int32_t& x : w)
                x = 1 + int32_t(rng() % 255);
            // The weights are drawn once into w and copied, because each decoder has its own
            // quantiser and both must hold the same matrix.
            for (MacroblockDecoder* d : {&loops, &single}) {
                std::memcpy(d->quantizer->MatrixForLoad(slot), w, sizeof w);
                d->quantizer->SetScale(scale);
            }
        }
        // Block i owns bit 11 - i, so block 0 is 0x800 and block 5 is 0x40. A non-intra pattern
        // may set bits below the last block only, in which case no block is coded and neither
        // decoder may consume data.
        const int32_t cbp = k.intra ? 0xFFF : int32_t(1 + rng() % 0xFFF);
        Bits b;
        for (int32_t i = 0; i < count; ++i) {
            if (!(cbp & (1 << (11 - i))))
                continue;
            if (k.intra)
                PutDc(b, i < 4 ? dcSizeLumaCodes : dcSizeChromaCodes, int32_t(rng() % 511) - 255);
            std::vector<Coefficient> cs;
            int32_t pos = k.intra ? 1 : 0;
            for (int32_t n = int32_t(rng() % 24); n > 0; --n) {
                // Mostly short runs and small levels make long blocks of table codes; the rarer
                // long runs and large levels mix escapes in between.
                const int32_t run = rng() % 4 ? int32_t(rng() % 3) : int32_t(rng() % 20);
                if (pos + run > 63)
                    break;
                int32_t level = rng() % 4 ? 1 + int32_t(rng() % 3) : 1 + int32_t(rng() % 40);
                if (rng() % 16 == 0)
                    level = 1 + int32_t(rng() % (k.mpeg2 ? 2047 : 255));
                cs.push_back({run, rng() % 2 ? level : -level});
                pos += run + 1;
            }
            if (!k.intra && cs.empty())
                cs.push_back({0, 1});
            PutCoefficients(b, cs, true, rng);
        }
        b.Align();
        // The tail of 0..11 bytes is random rather than zero, so that bits taken from it by
        // mistake are likely to show.
        for (uint32_t n = uint32_t(rng() % 12); n > 0; --n)
            b.bytes.push_back(uint8_t(rng()));
        // Both start the macroblock alike: no deferred transform and predictors at 128, whatever
        // the last trial left behind.
        for (MacroblockDecoder* d : {&loops, &single}) {
            d->Feed(b.bytes);
            d->mb.cbp = cbp;
            d->mb.untransformed = 0;
            for (int32_t& p : d->slice.dc_dct_pred)
                p = 128;
        }
        // With six blocks chroma shares slots 0 and 1 with luma; otherwise it has 2 and 3. Adding
        // 1 selects the non-intra matrix, so a non-intra block 6 of 4:2:2 uses slot 3.
        const int32_t chromaSlot = count == 6 ? 0 : 2;
        if (k.intra && k.mpeg2)
            loops.DecodeIntraBlocks2();
        else if (k.intra)
            loops.DecodeIntraBlocks1();
        else if (k.mpeg2)
            loops.DecodeInterBlocks2();
        else
            loops.DecodeInterBlocks1();
        for (int32_t i = 0; i < count; ++i) {
            if (!(cbp & (1 << (11 - i))))
                continue;
            // The one-block decoders are not given a block number, so the block's bit has to be
            // set before each call.
            single.mb.decodingBit = 1 << (11 - i);
            const int32_t slot = (i < 4 ? 0 : chromaSlot) + (k.intra ? 0 : 1);
            // Chroma blocks alternate between the two components: 4 and 6 use predictor 1, 5 and 7
            // use predictor 2.
            if (k.intra && k.mpeg2)
                single.DecodeIntraBlock2(single.mb.blocks[i], i < 4 ? 0 : 1 + (i & 1), slot);
            else if (k.intra)
                single.DecodeIntraBlock1(single.mb.blocks[i], i < 4 ? 0 : 1 + (i & 1), slot);
            else if (k.mpeg2)
                single.DecodeInterBlock2(single.mb.blocks[i], slot);
            else
                single.DecodeInterBlock1(single.mb.blocks[i], slot);
        }
        single.mb.decodingBit = 0;
        // Compared before the contents, because a block holds coefficients or transformed values
        // depending on whether its transform was deferred.
        ASSERT_EQ(single.mb.untransformed, loops.mb.untransformed) << "trial " << trial;
        for (int32_t i = 0; i < count; ++i) {
            // The one-block side writes coded blocks only, so the others have nothing to compare.
            if (cbp & (1 << (11 - i))) {
                ASSERT_EQ(0, std::memcmp(single.mb.blocks[i], loops.mb.blocks[i],
                                         sizeof loops.mb.blocks[i]))
                    << "trial " << trial << ", block " << i;
            }
        }
        ASSERT_EQ(single.Left(), loops.Left()) << "trial " << trial;
        for (int32_t c = 0; c < 3; ++c)
            ASSERT_EQ(single.slice.dc_dct_pred[c], loops.slice.dc_dct_pred[c]) << "trial " << trial;
    }
}

// Table one and the alternate scan appear in MPEG-2 cases only, as MPEG-1 has no syntax to choose
// them.
INSTANTIATE_TEST_SUITE_P(
    Variants, BlockTest,
    ::testing::Values(Case{true, true, false, false}, Case{true, true, true, true},
                      Case{true, false, false, false}, Case{true, false, false, true},
                      Case{false, true, false, false}, Case{false, false, false, false}));

// Runs past coefficient 63, codes no table holds and data that ends inside a
// block are errors, in the one-block decoder and in the macroblock loops.
TEST(BlockErrors, BadBlocksThrow) {
    MacroblockDecoder d;
    d.isMpeg2 = 1;
    d.pic.picture_coding_type = 2;
    d.scan = zigzagScan;
    d.SetGeometry(64, 64, 2);
    struct Bad {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t code;
    };
    Bits runPast; // escape run 63 after the first coefficient: position 64
    runPast.Put(2, 2).Put(1, 6).Put(63, 6).Put(5, 12).Put(0, 32);
    // 1s, an escape to position 61, then 11s (position 62) and 0101s (run
    // 2: position 65), two codes in the first 11 bits, then End of Block;
    // tailPast the same pair as the fourth probe after an escape (past two
    // codes of 9 bits) and the data ending after it.
    Bits secondPast;
    secondPast.Put(2, 2).Put(1, 6).Put(60, 6).Put(5, 12).Put(6, 3).Put(10, 5).Put(2, 2);
    for (int i = 0; i < 6; ++i) // bytes enough that the loops keep to their fast way
        secondPast.Put(0xFFFFFFFF, 32);
    Bits tailPast;
    tailPast.Put(2, 2).Put(1, 6).Put(57, 6).Put(5, 12).Put(0x4C, 9).Put(0x4C, 9);
    tailPast.Put(6, 3).Put(10, 5).Put(2, 2).Align();
    Bits noCode; // 17 zeros then a one is no B.14 code
    noCode.Put(0, 17).Put(1, 1).Put(0xFFFFFFFF, 32);
    Bits cut; // escape cut off by the end of the buffer
    cut.Put(2, 2).Put(1, 6).Put(3, 4);
    std::vector<Bad> cases = {{"run past 63", runPast.bytes, kCxErrMpegParse},
                              {"second code past 63", secondPast.bytes, kCxErrMpegParse},
                              {"no code", noCode.bytes, kCxErrMpegParse},
                              {"end of data", cut.bytes, kCxErrEndOfData}};
    for (int pad = 0; pad <= 12; ++pad) { // the data ending anywhere after the pair
        cases.push_back({"second code past 63, the data then ending", tailPast.bytes,
                         kCxErrMpegParse});
        cases.back().bytes.resize(tailPast.bytes.size() + size_t(pad), 0xFF);
    }
    for (const Bad& c : cases) {
        for (const bool loops : {false, true}) {
            d.Feed(c.bytes);
            d.mb.cbp = 0x800;
            try {
                if (loops)
                    d.DecodeInterBlocks2();
                else
                    d.DecodeInterBlock2(d.mb.blocks[0], kNonIntraSlot);
                ADD_FAILURE() << c.what << ": no exception" << (loops ? " (loops)" : "");
            } catch (const CxException& e) {
                EXPECT_EQ(c.code, e.code) << c.what << (loops ? " (loops)" : "");
            }
        }
    }
}

// The flat shortcut equals the transform for every DC the transforms agree on.
TEST(BlockShortcut, DcOnlyEqualsTransform) {
    CxDct* transforms[] = {new CxIdctPlain, new CxIdctMmx};
    for (CxDct* t : transforms) {
        // The loop covers the whole signed 12-bit range, both ends included.
        for (int32_t dc = -2048; dc <= 2047; ++dc) {
            int16_t a[64] = {}, b[64] = {};
            a[0] = b[0] = int16_t(dc);
            ASSERT_TRUE(TransformDcOnly(a));
            t->Transform(b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "dc " << dc;
        }
        t->Release();
    }
    // One past the range: the shortcut has to refuse and leave the block as it was, so that a
    // caller can still run the full transform on it.
    int16_t big[64] = {};
    big[0] = 2048;
    EXPECT_FALSE(TransformDcOnly(big));
    EXPECT_EQ(2048, big[0]);
}

} // namespace
