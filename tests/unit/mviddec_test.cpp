// The decode driver on hand-made streams: display order, concealment of lost
// macroblocks, slice recovery, refused sequences; and motion vector decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine_stream.h"

using namespace enginetest;

namespace {

// An MPEG-2 sequence header with its extension; MPEG-1 without.
void PutSequence(Bits& b, int32_t width, int32_t height, int32_t chroma = 1, bool mpeg2 = true,
                 uint32_t aspect = 1, uint32_t rateCode = 3) {
    b.StartCode(kSequenceHeaderCode).Put(uint32_t(width), 12).Put(uint32_t(height), 12);
    b.Put(aspect, 4).Put(rateCode, 4).Put(0x3FFFF, 18).Put(1, 1).Put(10, 10).Put(0, 1).Put(0, 1).Put(0, 1);
    if (!mpeg2)
        return;
    b.StartCode(kExtensionStartCode).Put(1, 4).Put(0x48, 8).Put(1, 1).Put(uint32_t(chroma), 2);
    b.Put(0, 2).Put(0, 2).Put(0, 12).Put(1, 1).Put(0, 8).Put(0, 1).Put(0, 2).Put(0, 5);
}

// A frame picture header; MPEG-2 with its coding extension (f_code fcode
// in each direction the type uses), MPEG-1 with f_code fcode.
void PutPicture(Bits& b, int32_t type, uint32_t fcode = 1, bool mpeg2 = true) {
    b.StartCode(kPictureStartCode).Put(0, 10).Put(uint32_t(type), 3).Put(0xFFFF, 16);
    const uint32_t headerCode = mpeg2 ? 7 : fcode;
    if (type == 2 || type == 3)
        b.Put(0, 1).Put(headerCode, 3);
    if (type == 3)
        b.Put(0, 1).Put(headerCode, 3);
    b.Put(0, 1);
    if (!mpeg2)
        return;
    const uint32_t fwd = type == 1 ? 15 : fcode, bwd = type == 3 ? fcode : 15;
    b.StartCode(kExtensionStartCode).Put(8, 4).Put(fwd, 4).Put(fwd, 4).Put(bwd, 4).Put(bwd, 4);
    // dc precision 0, frame, tff 0, frame_pred_frame_dct 1, the rest 0 but
    // chroma_420_type and progressive_frame.
    b.Put(0, 2).Put(3, 2).Put(0, 1).Put(1, 1).Put(0, 5).Put(1, 1).Put(1, 1).Put(0, 1);
}

const VlcCode& IntraType(int32_t type) {
    switch (type) {
    case 1:
        return Find(mbTypeCodesI, kMbTypeCountI, kMbIntra, kMbDecodeMask);
    case 2:
        return Find(mbTypeCodesP, kMbTypeCountP, kMbIntra, kMbDecodeMask);
    default:
        return Find(mbTypeCodesB, kMbTypeCountB, kMbIntra, kMbDecodeMask);
    }
}

// One slice of intra macroblocks of flat luma y (chroma 128) in row, from
// column first, count macroblocks.
void PutSlice(Bits& b, int32_t type, int32_t row, int32_t first, int32_t count, int32_t y) {
    b.StartCode(uint32_t(row + 1)).Put(8, 5).Put(0, 1);
    for (int32_t i = 0; i < count; ++i) {
        b.Code(Find(addressIncrementCodes, kAddressIncrementCount, i == 0 ? first + 1 : 1));
        b.Code(IntraType(type));
        for (int32_t k = 0; k < 6; ++k) {
            PutDc(b, k < 4 ? dcSizeLumaCodes : dcSizeChromaCodes, i == 0 && k == 0 ? y - 128 : 0);
            b.Code(dctCodesZero[0]);
        }
    }
}

// One slice of intra macroblocks in row, one flat luma value per column.
void PutColumns(Bits& b, int32_t type, int32_t row, const std::vector<int32_t>& luma) {
    b.StartCode(uint32_t(row + 1)).Put(8, 5).Put(0, 1);
    int32_t predicted = 128;
    for (int32_t v : luma) {
        b.Code(Find(addressIncrementCodes, kAddressIncrementCount, 1));
        b.Code(IntraType(type));
        for (int32_t k = 0; k < 6; ++k) {
            PutDc(b, k < 4 ? dcSizeLumaCodes : dcSizeChromaCodes, k == 0 ? v - predicted : 0);
            b.Code(dctCodesZero[0]);
        }
        predicted = v;
    }
}

// One slice in row of count forward-predicted, uncoded macroblocks with the
// vector (dx, 0) in half samples, for f_code 3 (|dx| < 64).
void PutMoving(Bits& b, int32_t type, int32_t row, int32_t count, int32_t dx) {
    b.StartCode(uint32_t(row + 1)).Put(8, 5).Put(0, 1);
    const VlcCode& forwardOnly =
        type == 2 ? Find(mbTypeCodesP, kMbTypeCountP, kMbMotionForward, kMbDecodeMask)
                  : Find(mbTypeCodesB, kMbTypeCountB, kMbMotionForward, kMbDecodeMask);
    for (int32_t i = 0; i < count; ++i) {
        b.Code(Find(addressIncrementCodes, kAddressIncrementCount, 1));
        b.Code(forwardOnly);
        // First macroblock: the whole vector; then a zero delta.
        const int32_t delta = i == 0 ? dx : 0;
        const int32_t magnitude = delta < 0 ? -delta : delta;
        const int32_t code = magnitude ? (magnitude - 1) / 4 + 1 : 0;
        b.Code(Find(motionCodes, kMotionCount, delta < 0 ? -code : code));
        if (code)
            b.Put(uint32_t((magnitude - 1) % 4), 2);
        b.Code(Find(motionCodes, kMotionCount, 0));
    }
}

constexpr int32_t kMbs = 4; // 64 x 64 pictures

// A picture of flat luma y; rows lists the macroblock rows that get a slice.
std::vector<uint8_t> Picture(int32_t type, int32_t y, std::vector<int32_t> rows = {0, 1, 2, 3},
                             bool sequence = false) {
    Bits b;
    if (sequence)
        PutSequence(b, 16 * kMbs, 16 * kMbs);
    PutPicture(b, type);
    for (int32_t r : rows)
        PutSlice(b, type, r, 0, kMbs, y);
    return b.bytes;
}

int32_t LumaAt(const PictureBuffer& p, int32_t mbCol, int32_t mbRow) {
    return p.planes[0][(16 * mbRow + 7) * kPictureStride + 16 * mbCol + 7];
}

TEST(DecodePicture, ReleasesPicturesInDisplayOrder) {
    struct Step {
        int32_t type, y, displayed, decoded;
    };
    const Step steps[] = {{1, 60, 16, 60},    {2, 90, 60, 90},   {3, 200, 200, 200},
                          {3, 210, 210, 210}, {2, 120, 90, 120}, {1, 30, 120, 30}};
    for (uint32_t order : {1u, 0u}) {
        TestDecoder d(order);
        bool first = true;
        for (const Step& s : steps) {
            const std::vector<uint8_t> unit = Picture(s.type, s.y, {0, 1, 2, 3}, first);
            d.Feed(unit);
            PictureBuffer p{};
            ASSERT_TRUE(d.DecodePicture(p));
            EXPECT_EQ(order ? s.displayed : s.decoded, LumaAt(p, 3, 3)) << "type " << s.type;
            EXPECT_EQ(s.type, p.picture_coding_type);
            EXPECT_EQ(64, p.width);
            EXPECT_EQ(kPictureStride, p.stride);
            EXPECT_EQ(128, p.planes[1][0]);
            first = false;
        }
    }
}

// At a change of sequence the last anchor of the old one, which the new
// sequence's first picture releases, keeps its own size, version, aspect
// and rate; the black frame of construction takes the sequence in force.
TEST(DecodePicture, ReleasedAnchorKeepsItsOwnSequence) {
    struct Step {
        std::vector<uint8_t> unit;
        int32_t luma; // at the released picture's last macroblock
        int32_t width, isMpeg2, aspect;
        uint32_t rate;
    };
    Bits second;
    PutSequence(second, 32, 48, 1, false, 3, 5);
    PutPicture(second, 1, 1, false);
    for (int32_t r = 0; r < 3; ++r)
        PutSlice(second, 1, r, 0, 2, 30);
    Bits secondP;
    PutPicture(secondP, 2, 1, false);
    PutSlice(secondP, 2, 0, 0, 2, 50);
    const Step steps[] = {
        {Picture(1, 60, {0, 1, 2, 3}, true), 16, 64, 1, 1, 25},
        {Picture(2, 90), 60, 64, 1, 1, 25},
        {second.bytes, 90, 64, 1, 1, 25},
        {secondP.bytes, 30, 32, 0, 3, 30},
    };
    TestDecoder d(1);
    for (const Step& s : steps) {
        d.Feed(s.unit);
        PictureBuffer p{};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << s.luma;
        testing::internal::GetCapturedStdout();
        const int32_t mbs = s.width / 16;
        EXPECT_EQ(s.luma, LumaAt(p, mbs - 1, mbs - 1)) << s.luma;
        EXPECT_EQ(s.width, p.width) << s.luma;
        EXPECT_EQ(s.width == 64 ? 64 : 48, p.height) << s.luma;
        EXPECT_EQ(1, p.chroma_format) << s.luma;
        const FrameSequence& q = d.OutputSequence();
        EXPECT_EQ(s.width, q.width) << s.luma;
        EXPECT_EQ(p.height, q.height) << s.luma;
        EXPECT_EQ(s.isMpeg2, q.isMpeg2) << s.luma;
        EXPECT_EQ(s.aspect, q.aspect_ratio_information) << s.luma;
        EXPECT_EQ(s.rate, q.frameRateNumerator) << s.luma;
        EXPECT_EQ(1u, q.frameRateDenominator) << s.luma;
    }
}

// Macroblocks that no slice delivered: the gap of a lost slice and a slice
// that starts late, and the rest of a picture after its last slice. Without
// motion around them P pictures show the forward reference; an I picture
// whose intact part does not resemble the reference (60 against 90) is
// interpolated from the lines around the loss.
TEST(DecodePicture, ConcealsLostMacroblocks) {
    struct Loss {
        const char* name;
        int32_t type;
        std::vector<int32_t> rows;
        int32_t gapRow, gapFirst, gapCount; // a slice that starts late
        bool skippedLine;
        int32_t lost; // luma shown where nothing was delivered
    };
    const Loss cases[] = {
        {"P row lost", 2, {0, 2, 3}, -1, 0, 0, false, 60},
        {"I row lost", 1, {0, 1, 3}, -1, 0, 0, false, 90},
        {"P tail lost", 2, {0, 1, 2}, -1, 0, 0, true, 60},
        {"I gap in a slice", 1, {0, 1, 3}, 2, 2, 2, false, 90},
    };
    for (const Loss& c : cases) {
        TestDecoder d(0);
        d.Feed(Picture(1, 60, {0, 1, 2, 3}, true));
        PictureBuffer p{};
        ASSERT_TRUE(d.DecodePicture(p));
        Bits b;
        PutPicture(b, c.type);
        for (int32_t r : c.rows) {
            if (c.gapRow >= 0 && r == 3)
                PutSlice(b, c.type, c.gapRow, c.gapFirst, c.gapCount, 90);
            PutSlice(b, c.type, r, 0, kMbs, 90);
        }
        d.Feed(b.bytes);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.skippedLine,
                  out.find("Skipped (?) macroblocks follow last slice in picture 1\n") !=
                      std::string::npos)
            << c.name << ": " << out;
        for (int32_t row = 0; row < kMbs; ++row) {
            const bool sliced = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
            for (int32_t col = 0; col < kMbs; ++col) {
                const bool late = row == c.gapRow && col >= c.gapFirst;
                EXPECT_EQ(sliced || late ? 90 : c.lost, LumaAt(p, col, row))
                    << c.name << " at " << col << "," << row;
                EXPECT_EQ(128, p.planes[1][(8 * row + 3) * 384 + 8 * col + 3]);
            }
        }
    }
}

// A slice that fails costs only itself: the other slices are decoded, the
// lost macroblocks concealed, and the picture is shown like any other. A
// slice sent again is decoded again over what the first one wrote; when the
// repeat fails, what it wrote is concealed.
TEST(DecodePicture, ResyncsAtTheNextSlice) {
    struct Damage {
        const char* name;
        int32_t repeat;    // 0: row 1 is bad; else row 0 again after row 1, with this many
                           // macroblocks before an error (kMbs: none)
        bool resync;       // one resync line
        uint32_t concealed;
        int32_t luma[kMbs][kMbs]; // [row][column] shown
    };
    const Damage cases[] = {
        {"bad increment", 0, true, kMbs, {{90, 90, 90, 90}, {60, 60, 60, 60}, {90, 90, 90, 90},
                                          {90, 90, 90, 90}}},
        {"repeated slice", kMbs, false, 0, {{120, 120, 120, 120}, {90, 90, 90, 90},
                                            {90, 90, 90, 90}, {90, 90, 90, 90}}},
        {"repeated slice fails", 2, true, 2, {{60, 60, 90, 90}, {90, 90, 90, 90},
                                              {90, 90, 90, 90}, {90, 90, 90, 90}}},
    };
    for (const Damage& c : cases) {
        TestDecoder d(0);
        d.Feed(Picture(1, 60, {0, 1, 2, 3}, true));
        PictureBuffer p{};
        ASSERT_TRUE(d.DecodePicture(p));
        Bits b;
        PutPicture(b, 2);
        PutSlice(b, 2, 0, 0, kMbs, 90);
        if (c.repeat) {
            PutSlice(b, 2, 1, 0, kMbs, 90);
            PutSlice(b, 2, 0, 0, c.repeat, 120);
            if (c.repeat < kMbs)
                b.Put(0x3, 11).Put(0xFFFF, 16); // no increment code
        } else {
            b.StartCode(2).Put(8, 5).Put(0, 1).Put(0x3, 11).Put(0xFFFF, 16);
        }
        PutSlice(b, 2, 2, 0, kMbs, 90);
        PutSlice(b, 2, 3, 0, kMbs, 90);
        d.Feed(b.bytes);
        testing::internal::CaptureStdout();
        PictureBuffer shown{};
        EXPECT_TRUE(d.DecodePicture(shown)) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string resync = "Attempting to resync on next slice\n";
        const size_t at = out.find(resync);
        EXPECT_EQ(c.resync, at != std::string::npos) << c.name;
        if (c.resync) {
            EXPECT_EQ(std::string::npos, out.find(resync, at + 1)) << c.name;
        }
        EXPECT_EQ(2, shown.picture_coding_type) << c.name;
        EXPECT_EQ(c.concealed, d.ConcealedMacroblocks()) << c.name;
        const uint8_t* y = d.backward[0]; // the P picture, now the newest anchor
        for (int32_t row = 0; row < kMbs; ++row)
            for (int32_t col = 0; col < kMbs; ++col)
                EXPECT_EQ(c.luma[row][col], y[(16 * row + 5) * kPictureStride + 16 * col + 5])
                    << c.name << " row " << row << " col " << col;
    }
}

// An MPEG-1 slice may run over many rows. When it fails, the macroblocks
// decoded up to two before the error stand; an intra macroblock skipped is an
// error; a slice that runs past the picture's end is lost whole, as nobody
// knows where its data went astray.
TEST(DecodePicture, LongSliceKeepsWhatPrecedesTheError) {
    struct Damage {
        const char* name;
        int32_t decoded;    // intra macroblocks before the damage
        bool skip;          // then a macroblock with increment 2
        uint32_t concealed; // lost macroblocks
        int32_t top;        // luma shown in row 0
    };
    const Damage cases[] = {
        {"skipped intra macroblock", 12, true, 6, 90},
        {"past the end", 17, false, 16, 60},
        {"whole", 16, false, 0, 90},
    };
    for (const Damage& c : cases) {
        TestDecoder d(0);
        Bits ref;
        PutSequence(ref, 16 * kMbs, 16 * kMbs, 1, false);
        PutPicture(ref, 1, 1, false);
        PutSlice(ref, 1, 0, 0, kMbs * kMbs, 60);
        d.Feed(ref.bytes);
        PictureBuffer p{};
        ASSERT_TRUE(d.DecodePicture(p)) << c.name;
        Bits b;
        PutPicture(b, 1, 1, false);
        PutSlice(b, 1, 0, 0, c.decoded, 90);
        if (c.skip)
            b.Code(Find(addressIncrementCodes, kAddressIncrementCount, 2)).Put(0xFFFF, 16);
        d.Feed(b.bytes);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.concealed != 0, out.find("resync") != std::string::npos) << c.name << out;
        EXPECT_EQ(c.concealed, d.ConcealedMacroblocks()) << c.name;
        EXPECT_EQ(c.top, LumaAt(p, 0, 0)) << c.name;
        EXPECT_EQ(c.top, LumaAt(p, 3, 1)) << c.name;
    }
}

// A lost slice of a P or B picture is predicted with the motion of the
// macroblocks above and below it: here each column shows the reference's
// next column.
TEST(DecodePicture, ConcealsLostSlicesWithTheMotionAbove) {
    const std::vector<int32_t> columns = {40, 80, 120, 160};
    for (int32_t type : {2, 3}) {
        TestDecoder d(0);
        Bits ref;
        PutSequence(ref, 16 * kMbs, 16 * kMbs);
        PutPicture(ref, 1);
        for (int32_t r = 0; r < kMbs; ++r)
            PutColumns(ref, 1, r, columns);
        d.Feed(ref.bytes);
        PictureBuffer p{};
        ASSERT_TRUE(d.DecodePicture(p));
        if (type == 3) { // a later anchor for the B picture to sit between
            d.Feed(Picture(2, 200));
            ASSERT_TRUE(d.DecodePicture(p));
        }
        Bits b;
        PutPicture(b, type, 3);
        PutMoving(b, type, 0, kMbs, 32);
        b.StartCode(2).Put(8, 5).Put(0, 1).Put(0x3, 11).Put(0xFFFF, 16); // no increment code
        for (int32_t r = 2; r < kMbs; ++r)
            PutMoving(b, type, r, kMbs, r == 2 ? 32 : 0);
        d.Feed(b.bytes);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << type;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(uint32_t(kMbs), d.ConcealedMacroblocks()) << type;
        for (int32_t col = 0; col < kMbs; ++col) {
            const int32_t moved = columns[std::min(col + 1, kMbs - 1)];
            EXPECT_EQ(moved, LumaAt(p, col, 0)) << type << " col " << col;
            EXPECT_EQ(moved, LumaAt(p, col, 1)) << type << " col " << col;
            EXPECT_EQ(moved, LumaAt(p, col, 2)) << type << " col " << col;
            EXPECT_EQ(columns[col], LumaAt(p, col, 3)) << type << " col " << col;
        }
    }
}

// An anchor picture that loses slices still becomes the newest reference:
// the next P picture predicts from it, and no older picture comes back.
TEST(DecodePicture, DamagedAnchorKeepsTheReferencesInOrder) {
    TestDecoder d(1);
    d.Feed(Picture(1, 60, {0, 1, 2, 3}, true));
    PictureBuffer p{};
    ASSERT_TRUE(d.DecodePicture(p));
    Bits damaged;
    PutPicture(damaged, 2);
    PutSlice(damaged, 2, 0, 0, kMbs, 90);
    damaged.StartCode(2).Put(8, 5).Put(0, 1).Put(0x3, 11).Put(0xFFFF, 16);
    d.Feed(damaged.bytes);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(d.DecodePicture(p));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(60, LumaAt(p, 0, 0)); // the I picture, one anchor late
    Bits copy;
    PutPicture(copy, 2, 3);
    for (int32_t r = 0; r < kMbs; ++r)
        PutMoving(copy, 2, r, kMbs, 0);
    d.Feed(copy.bytes);
    ASSERT_TRUE(d.DecodePicture(p));
    EXPECT_EQ(90, LumaAt(p, 1, 0)); // the damaged P picture
    EXPECT_EQ(60, LumaAt(p, 1, 2));
    d.Feed(Picture(1, 30));
    ASSERT_TRUE(d.DecodePicture(p));
    EXPECT_EQ(90, LumaAt(p, 1, 0)); // its copy, predicted from it
    EXPECT_EQ(60, LumaAt(p, 1, 2));
}

// Spliced material: every sequence header says whether MPEG-2 (with a
// sequence extension) or MPEG-1 (without) follows.
TEST(DecodePicture, SplicedMpeg1AndMpeg2Decode) {
    TestDecoder d(0);
    const bool versions[] = {true, false, false, true, false};
    int32_t y = 40;
    for (bool mpeg2 : versions) {
        Bits b;
        PutSequence(b, 16 * kMbs, 16 * kMbs, 1, mpeg2);
        PutPicture(b, 1, 1, mpeg2);
        for (int32_t r = 0; r < kMbs; ++r)
            PutSlice(b, 1, r, 0, kMbs, y);
        d.Feed(b.bytes);
        PictureBuffer p{};
        testing::internal::CaptureStdout();
        ASSERT_TRUE(d.DecodePicture(p)) << y;
        EXPECT_EQ("", testing::internal::GetCapturedStdout()) << y;
        EXPECT_EQ(mpeg2, d.isMpeg2 != 0);
        EXPECT_EQ(y, LumaAt(p, 3, 3));
        y += 30;
    }
}

// A damaged stream of 67 bytes, made with the bit appender above: a 176 x 1
// MPEG-2 sequence header with its extension, then a 176 x 144 sequence header
// followed directly by an I picture (its coding extension and one slice of
// three grey macroblocks). Reading the picture start code as a sequence extension
// once gave 12464 x 12432 4:4:4 with the macroblock counts of 176 x 1, and
// the next picture was released at that size over 768 x 576 planes. Now the
// second header starts MPEG-1 at 176 x 144 and every released picture lies
// inside the store; reading all of it lets the sanitizers check that.
TEST(DecodePicture, ReleasedPicturesStayInsideTheStore) {
    Bits b;
    PutSequence(b, 176, 1);
    PutSequence(b, 176, 144, 1, false);
    PutPicture(b, 1);
    PutSlice(b, 1, 0, 0, 3, 128);
    ASSERT_EQ(67u, b.bytes.size());
    TestDecoder d(1);
    uint32_t sum = 0, shown = 0;
    const std::vector<uint8_t> units[] = {b.bytes, Picture(1, 70, {0, 1}), Picture(2, 80, {0})};
    for (const std::vector<uint8_t>& unit : units) {
        d.Feed(unit);
        PictureBuffer p{};
        testing::internal::CaptureStdout();
        const bool decoded = d.DecodePicture(p);
        testing::internal::GetCapturedStdout();
        if (!decoded)
            continue;
        ++shown;
        ASSERT_LE(p.width, kMaxPictureWidth);
        ASSERT_LE(p.height, kMaxPictureHeight);
        EXPECT_EQ(176, p.width);
        EXPECT_EQ(144, p.height);
        EXPECT_EQ(1, p.chroma_format);
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x)
                sum += p.planes[0][y * p.stride + x];
        for (int32_t c = 1; c < 3; ++c)
            for (int32_t y = 0; y < p.height / 2; ++y)
                for (int32_t x = 0; x < p.width / 2; ++x)
                    sum += p.planes[c][y * p.stride / 2 + x];
    }
    EXPECT_EQ(3u, shown);
    EXPECT_NE(0u, sum);
}

// Sequences the store cannot hold are refused, and so is a buffer without a
// picture; a later fitting sequence decodes.
TEST(DecodePicture, RefusesWhatDoesNotFit) {
    struct Bad {
        const char* name;
        int32_t width, height, chroma;
        bool picture;
        const char* line;
    };
    const Bad cases[] = {
        {"wider than 768", 784, 64, 1, true, "Error occurred during picture decoding!!!\n"},
        {"taller than 576", 64, 592, 1, true, "Error occurred during picture decoding!!!\n"},
        {"chroma format 0", 64, 64, 0, true, "Error occurred during picture decoding!!!\n"},
        {"no picture", 64, 64, 1, false, "Error occurred during picture decoding!!!\n"},
    };
    for (const Bad& c : cases) {
        TestDecoder d(0);
        Bits b;
        PutSequence(b, c.width, c.height, c.chroma);
        if (c.picture) {
            PutPicture(b, 1);
            for (int32_t r = 0; r < 3; ++r)
                PutSlice(b, 1, r, 0, kMbs, 90);
        }
        d.Feed(b.bytes);
        testing::internal::CaptureStdout();
        PictureBuffer p{};
        EXPECT_FALSE(d.DecodePicture(p)) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.name << ": " << out;
        EXPECT_EQ(std::string::npos, out.find("Skipped")) << c.name;
        d.Feed(Picture(1, 70, {0, 1, 2, 3}, true));
        ASSERT_TRUE(d.DecodePicture(p)) << c.name;
        EXPECT_EQ(70, LumaAt(p, 3, 3));
    }
}

// A stream that goes on after a sequence end code with pictures of the same
// sequence goes on decoding; a new sequence header after one is taken.
TEST(DecodePicture, SequenceGoesOnAfterASequenceEndCode) {
    TestDecoder d(0);
    std::vector<uint8_t> unit = Picture(1, 60, {0, 1, 2, 3}, true);
    Bits end;
    end.StartCode(kSequenceEndCode);
    unit.insert(unit.end(), end.bytes.begin(), end.bytes.end());
    d.Feed(unit);
    PictureBuffer p{};
    ASSERT_TRUE(d.DecodePicture(p));
    d.Feed(Picture(1, 80));
    ASSERT_TRUE(d.DecodePicture(p));
    EXPECT_EQ(80, LumaAt(p, 0, 0));
    d.Feed(unit);
    ASSERT_TRUE(d.DecodePicture(p));
    EXPECT_EQ(60, LumaAt(p, 0, 0));
}

TEST(MotionVectors, ComponentsAndPredictors) {
    constexpr int32_t kNoDualPrime = 2;
    struct Vector {
        const char* name;
        int32_t fcode, code, residual, pmv, fieldInFrame, fullPel;
        int32_t vector, predictor;
        int32_t dmv = kNoDualPrime; // y's dmvector in dual prime
    };
    const Vector cases[] = {
        {"f_code 1", 1, 5, 0, 3, 0, 0, 8, 8},
        {"f_code 1 wraps", 1, 16, 0, 10, 0, 0, -6, -6},
        {"f_code 3 wraps by 128", 3, 2, 3, 60, 0, 0, -60, -60},
        {"f_code 3 negative", 3, -3, 1, 0, 0, 0, -10, -10},
        {"field vector in a frame picture", 2, 0, 0, -3, 1, 0, -2, -4},
        {"field vector, odd sum", 2, 1, 0, 5, 1, 0, 3, 6},
        {"full-pel", 1, 3, 0, 2, 0, 1, 10, 5},
        // 26 bits for y after 17 for x: more than a 32-bit window holds.
        {"dual prime, f_code 14", 14, -16, 5, 0, 1, 0, -122886, -245772, -1},
    };
    for (const Vector& c : cases) {
        const bool dual = c.dmv != kNoDualPrime;
        TestDecoder d;
        d.pic.picture_structure = 3;
        d.pic.f_code[0][0] = dual ? c.fcode : 1;
        d.pic.f_code[0][1] = c.fcode;
        d.pic.full_pel_forward_vector = c.fullPel;
        d.mb.mbFlags = kMbMotionForward;
        d.mb.frame_motion_type = dual ? 3 : c.fieldInFrame ? 1 : 2;
        d.mb.PMV[0][0][1] = c.pmv;
        // x: motion_code 0, in dual prime 1 with y's residual and dmvector 0;
        // then y's code, residual and dmvector, as the stream has them.
        Bits b;
        b.Code(Find(motionCodes, kMotionCount, dual ? 1 : 0));
        if (dual)
            b.Put(uint32_t(c.residual), c.fcode - 1).Code(Find(dmvectorCodes, kDmvectorCount, 0));
        b.Code(Find(motionCodes, kMotionCount, c.code));
        if (c.fcode > 1 && c.code != 0)
            b.Put(uint32_t(c.residual), c.fcode - 1);
        if (dual)
            b.Code(Find(dmvectorCodes, kDmvectorCount, c.dmv));
        b.Put(0, 32);
        d.Feed(b.bytes);
        d.ParseMotionVector(0, 0);
        EXPECT_EQ(c.code, d.mb.motion_code[0][0][1]) << c.name;
        EXPECT_EQ(c.vector, d.mb.vector[0][0][1]) << c.name;
        EXPECT_EQ(c.predictor, d.mb.PMV[0][0][1]) << c.name;
        if (dual) {
            EXPECT_EQ(c.dmv, d.mb.dmvector[1]) << c.name;
        }
        // Frame prediction and dual prime copy the first predictor to the second.
        EXPECT_EQ(c.fieldInFrame && !dual ? 0 : c.predictor, d.mb.PMV[1][0][1]) << c.name;
    }
}

} // namespace
