// Header parsing on hand-built byte strings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mpgheader.h"

namespace {

// The parser with its records and operations in reach.
class TestParser : public MpegHeaderParser {
public:
    using MpegHeaderParser::gop;
    using MpegHeaderParser::isMpeg2;
    using MpegHeaderParser::ParseHeaders;
    using MpegHeaderParser::ParsePictureHeader;
    using MpegHeaderParser::ParseSequenceHeader;
    using MpegHeaderParser::pic;
    using MpegHeaderParser::quantizer;
    using MpegHeaderParser::scan;
    using MpegHeaderParser::seq;
    using MpegHeaderParser::SkipPictureData;
    using MpegHeaderParser::synced;
};

// Appends bits most significant first.
class BitWriter {
public:
    // Writes the low n bits of value, highest first, across byte borders. On an empty writer
    // Put(5, 3) sets bits 7 and 5, which gives 0xA0 and fill 3. It returns the writer so that
    // fields can be chained in stream order.
    BitWriter& Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // A byte is added when a bit needs it, not when the last one fills up, so a stream
            // that ends on a byte border has no stray zero byte after it.
            if (fill == 0)
                bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << (7 - fill));
            fill = (fill + 1) & 7;
        }
        return *this;
    }
    // Zero-pads to a byte, then writes 00 00 01 code.
    BitWriter& StartCode(uint32_t code) {
        // With fill back at 0 the next Put opens a new byte. The unused low bits of the old byte
        // are already zero, so nothing has to be written for the padding.
        fill = 0;
        bytes.insert(bytes.end(), {0, 0, 1, uint8_t(code)});
        return *this;
    }
    // The four-bit identifier leaves the writer in the middle of a byte, and the extension's
    // fields follow from there without alignment.
    BitWriter& Extension(uint32_t id) { return StartCode(kExtensionStartCode).Put(id, 4); }
    // The 64 weights go out in the order given, from whatever bit position the writer is at; a
    // matrix is not aligned in the stream.
    BitWriter& Matrix(const uint8_t* zigzagOrder) {
        for (int i = 0; i < 64; ++i)
            Put(zigzagOrder[i], 8);
        return *this;
    }

    std::vector<uint8_t> bytes;
    int fill = 0; // bits used in the last byte
};

// Some tests fill this struct by position, as in {720, 576, 3, 3, loaded}, so the order of the
// members has to stay.
struct SequenceFields {
    uint32_t width = 352, height = 288, aspect = 2, frameRateCode = 3;
    const uint8_t* intraMatrix = nullptr; // zigzag order, or none
};

// Writes the fields in stream order: sizes, aspect, frame rate code, bit rate, a marker bit,
// buffer size and the constrained flag, followed by the two matrix flags. Sizes carry their low 12
// bits here; the upper two come from the sequence extension.
BitWriter& PutSequenceHeader(BitWriter& w, const SequenceFields& f = {}) {
    w.StartCode(kSequenceHeaderCode).Put(f.width, 12).Put(f.height, 12).Put(f.aspect, 4);
    w.Put(f.frameRateCode, 4).Put(1000, 18).Put(1, 1).Put(112, 10).Put(0, 1);
    // The flag is 1 exactly when the 64 weights follow, otherwise the parser would read the next
    // fields as weights.
    w.Put(f.intraMatrix != nullptr, 1);
    if (f.intraMatrix)
        w.Matrix(f.intraMatrix);
    // The last bit says that no non-intra matrix follows, so tests load that one through the quant
    // matrix extension.
    return w.Put(0, 1);
}

// The defaults describe progressive 4:2:0 without size or frame rate extension, so a test names
// just the fields it changes. hExt and vExt are the upper two bits of the sizes.
struct SequenceExtensionFields {
    uint32_t progressive = 1, chroma = 1, hExt = 0, vExt = 0, lowDelay = 0, n = 0, d = 0;
};

// With the identifier the fields add up to 48 bits, six whole bytes after the start code. The
// truncation in FailedHeadersLeaveTheRecordsAsTheyWere counts on that length.
BitWriter& PutSequenceExtension(BitWriter& w, const SequenceExtensionFields& f = {}) {
    w.Extension(kSequenceExtensionId).Put(0x48, 8).Put(f.progressive, 1).Put(f.chroma, 2);
    w.Put(f.hExt, 2).Put(f.vExt, 2).Put(0, 12).Put(1, 1).Put(0, 8).Put(f.lowDelay, 1);
    return w.Put(f.n, 2).Put(f.d, 5);
}

// type 1..3; MPEG-1 f_codes follow for P and B.
BitWriter& PutPictureHeader(BitWriter& w, uint32_t temporalReference, uint32_t type,
                            uint32_t forwardFCode = 7, uint32_t backwardFCode = 7) {
    w.StartCode(kPictureStartCode).Put(temporalReference, 10).Put(type, 3).Put(0xFFFF, 16);
    if (type == 2 || type == 3)
        w.Put(0, 1).Put(forwardFCode, 3);
    if (type == 3)
        w.Put(0, 1).Put(backwardFCode, 3);
    return w.Put(0, 1); // no extra_information_picture
}

// fcodes packs four 4-bit codes, highest first: 0x1234 gives f_code[0][0] = 1, [0][1] = 2, [1][0]
// = 3 and [1][1] = 4.
struct CodingExtensionFields {
    uint32_t fcodes = 0x1234, dcPrecision = 0, structure = 3, topFieldFirst = 0, framePredDct = 1;
    uint32_t concealment = 0, qScaleType = 0, intraVlc = 0, alternateScan = 0, repeat = 0;
    uint32_t chroma420 = 1, progressiveFrame = 1, composite = 0;
};

// Without the composite fields this is 34 bits including the identifier, padded to five bytes by
// the next start code. The structure ends exactly with the third byte, which matters to the test
// that cuts the extension.
BitWriter& PutCodingExtension(BitWriter& w, const CodingExtensionFields& f = {}) {
    w.Extension(kPictureCodingExtensionId).Put(f.fcodes, 16).Put(f.dcPrecision, 2);
    w.Put(f.structure, 2).Put(f.topFieldFirst, 1).Put(f.framePredDct, 1).Put(f.concealment, 1);
    w.Put(f.qScaleType, 1).Put(f.intraVlc, 1).Put(f.alternateScan, 1).Put(f.repeat, 1);
    w.Put(f.chroma420, 1).Put(f.progressiveFrame, 1).Put(f.composite, 1);
    // These 20 bits exist in the stream only behind a composite flag of 1. Their values are the
    // ones that Mpeg2PictureCodingExtension expects back.
    if (f.composite)
        w.Put(1, 1).Put(5, 3).Put(1, 1).Put(0x55, 7).Put(0xA5, 8);
    return w;
}

// Slice start code with a few bytes; ends every test stream so that the last
// header's start-code search succeeds.
BitWriter& PutSlice(BitWriter& w, uint32_t code = 1) {
    // The four payload bytes hold no 00 00 01, so they cannot be taken for a start code. Together
    // with the start code a slice is eight bytes long.
    w.StartCode(code);
    w.bytes.insert(w.bytes.end(), {0x12, 0x34, 0x56, 0x78});
    return w;
}

// The standard's default intra matrix in zigzag order.
const uint8_t kDefaultIntraZigzag[64] = {
    8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27, 27, 27, 26, 26, 26, 26,
    27, 27, 27, 29, 29, 29, 34, 34, 34, 29, 29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38,
    37, 35, 35, 34, 35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83,
};

// Each test gets a fresh parser. Within one test the parser keeps its records from one Attach to
// the next, which some tests rely on.
class HeaderTest : public ::testing::Test {
protected:
    void Attach(const BitWriter& w) {
        // The bytes are copied into the fixture because the stream buffer holds a bare pointer; a
        // writer local to a helper would be gone before the test is done reading.
        data = w.bytes;
        parser.Attach(StreamBuffer{data.data(), uint32_t(data.size()), 0});
    }
    // Parses one MPEG-2 sequence header with its extension.
    const SequenceHeader& ParseSequence(const SequenceFields& f,
                                        const SequenceExtensionFields& ext) {
        BitWriter w;
        PutSequenceHeader(w, f);
        PutSequenceExtension(w, ext);
        PutSlice(w);
        Attach(w);
        // ParseSequenceHeader expects its start code to have been found already, hence the search
        // first. The header is parsed on its own, with no picture in the stream. The returned
        // reference is to the parser's own record and changes with the next parse.
        parser.NextStartCode();
        parser.ParseSequenceHeader();
        return parser.seq;
    }
    std::vector<uint8_t> data;
    TestParser parser;
};

// Column-major means that an index is 8 * column + row: the zigzag's second entry is 8, the
// coefficient to the right of the DC, where a row-major table would have 1.
TEST(ScanTables, ArePermutationsInColumnMajorOrder) {
    const uint8_t zigzagStart[10] = {0, 8, 1, 2, 9, 16, 24, 17, 10, 3};
    const uint8_t alternateStart[10] = {0, 1, 2, 3, 8, 9, 16, 17, 10, 11};
    for (const uint8_t* table : {zigzagScan, alternateScan}) {
        std::vector<int> seen(64, 0);
        // at() throws on an entry above 63, so a bad table fails the test instead of counting
        // outside the vector.
        for (int i = 0; i < 64; ++i)
            ++seen.at(table[i]);
        EXPECT_EQ(std::vector<int>(64, 1), seen);
    }
    // The transposed table would be a permutation too, so the first ten entries pin down the
    // orientation.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(zigzagStart[i], zigzagScan[i]) << i;
        EXPECT_EQ(alternateStart[i], alternateScan[i]) << i;
    }
    // The zigzag walks the anti-diagonals in order, alternating direction.
    for (int i = 1; i < 64; ++i) {
        // Column plus row is the number of the diagonal, for example 2 for entry 16 and 3 for
        // entry 24 after it. It may stay or rise but not fall.
        const int a = zigzagScan[i - 1], b = zigzagScan[i];
        EXPECT_LE(a / 8 + a % 8, b / 8 + b % 8) << i;
    }
}

TEST_F(HeaderTest, Mpeg1KeepsCodingExtensionDefaults) {
    BitWriter w;
    PutSequenceHeader(w);
    // A group header is a 25-bit time code followed by the closed and broken-link flags.
    w.StartCode(kGroupStartCode).Put(0x1234567 >> 2, 25).Put(1, 1).Put(0, 1);
    // A B picture with different forward and backward codes, so that a mix-up of the two
    // directions would show.
    PutPictureHeader(w, 5, 3, 3, 6);
    PutSlice(w);
    Attach(w);

    // The result is the start code that ended the headers, here the slice's code 1.
    EXPECT_EQ(kSliceStartCodeFirst, parser.ParseHeaders());
    EXPECT_EQ(1, parser.seq.mpegVersionKnown);
    EXPECT_EQ(0, parser.seq.isMpeg2);
    EXPECT_EQ(0, parser.isMpeg2);
    EXPECT_EQ(352, parser.seq.horizontal_size);
    EXPECT_EQ(288, parser.seq.vertical_size);
    // No extension was read, so this and the next two checks are of values that the parser fills
    // in for MPEG-1.
    EXPECT_EQ(0x58, parser.seq.profile_and_level_indication);
    EXPECT_EQ(1, parser.seq.progressive_sequence);
    EXPECT_EQ(6, parser.seq.blocksPerMb);
    // 352 / 16 is 22 and 288 / 16 is 18, both without remainder.
    EXPECT_EQ(22 * 18, parser.seq.mbCount);
    EXPECT_EQ(0x1234567 >> 2, parser.gop.time_code);
    EXPECT_EQ(1, parser.gop.closed_gop);
    EXPECT_EQ(0, parser.gop.broken_link);

    const PictureHeader& pic = parser.pic;
    EXPECT_EQ(5, pic.temporal_reference);
    EXPECT_EQ(3, pic.picture_coding_type);
    EXPECT_EQ(0xFFFF, pic.vbv_delay);
    // MPEG-1 sends one code per direction, and the parser has to store it for the horizontal and
    // the vertical component alike.
    EXPECT_EQ(3, pic.f_code[0][0]);
    EXPECT_EQ(3, pic.f_code[0][1]);
    EXPECT_EQ(6, pic.f_code[1][0]);
    EXPECT_EQ(6, pic.f_code[1][1]);
    // From here on the fields belong to an extension that MPEG-1 does not have. They must describe
    // a progressive frame picture, so that later stages need not ask for the version.
    EXPECT_EQ(3, pic.picture_structure);
    EXPECT_EQ(1, pic.frame_pred_frame_dct);
    EXPECT_EQ(1, pic.progressive_frame);
    EXPECT_EQ(8, pic.intraDcMult);
    EXPECT_EQ(8, parser.quantizer->intraDcMult);
    EXPECT_EQ(zigzagScan, parser.scan);
    // Offset 0 stands for a picture without a coding extension.
    EXPECT_EQ(0u, pic.codingExtensionPosition.offset);
}

TEST_F(HeaderTest, Mpeg2PictureCodingExtension) {
    BitWriter w;
    PutSequenceHeader(w);
    PutSequenceExtension(w);
    PutPictureHeader(w, 9, 2);
    // Apart from fcodes, each field is moved off its default, so one that is skipped or read at
    // the wrong bit does not pass by chance.
    CodingExtensionFields f;
    f.dcPrecision = 3;
    f.structure = 2;
    f.topFieldFirst = 1;
    f.framePredDct = 0;
    f.concealment = 1;
    f.qScaleType = 1;
    f.intraVlc = 1;
    f.alternateScan = 1;
    f.repeat = 1;
    f.chroma420 = 0;
    f.progressiveFrame = 0;
    f.composite = 1;
    PutCodingExtension(w, f);
    // The last slice code instead of the first shows that ParseHeaders returns the code it found
    // and not a constant.
    PutSlice(w, 0xAF);
    Attach(w);

    EXPECT_EQ(kSliceStartCodeLast, parser.ParseHeaders());
    const PictureHeader& pic = parser.pic;
    EXPECT_EQ(1, parser.isMpeg2);
    EXPECT_EQ(2, pic.picture_coding_type);
    EXPECT_EQ(1, pic.f_code[0][0]); // the extension's f_codes replace the header's 7
    EXPECT_EQ(2, pic.f_code[0][1]);
    EXPECT_EQ(3, pic.f_code[1][0]);
    EXPECT_EQ(4, pic.f_code[1][1]);
    EXPECT_EQ(3, pic.intra_dc_precision);
    // The multiplier halves with each step of precision: 8 for 0, 4 for 1, 2 for 2 and 1 for 3.
    // The quantiser has its own copy, which has to follow.
    EXPECT_EQ(1, pic.intraDcMult);
    EXPECT_EQ(1, parser.quantizer->intraDcMult);
    EXPECT_EQ(2, pic.picture_structure);
    EXPECT_EQ(1, pic.top_field_first);
    EXPECT_EQ(0, pic.frame_pred_frame_dct);
    EXPECT_EQ(1, pic.concealment_motion_vectors);
    EXPECT_EQ(1, pic.q_scale_type);
    EXPECT_EQ(1, pic.intra_vlc_format);
    EXPECT_EQ(1, pic.alternate_scan);
    EXPECT_EQ(alternateScan, parser.scan);
    EXPECT_EQ(1, pic.repeat_first_field);
    EXPECT_EQ(0, pic.chroma_420_type);
    EXPECT_EQ(0, pic.progressive_frame);
    EXPECT_EQ(1, pic.composite_display_flag);
    EXPECT_EQ(1, pic.v_axis);
    EXPECT_EQ(5, pic.field_sequence);
    EXPECT_EQ(1, pic.sub_carrier);
    EXPECT_EQ(0x55, pic.burst_amplitude);
    EXPECT_EQ(0xA5, pic.sub_carrier_phase);
    // A P picture header is a 4-byte start code and 34 bits, padded to 5 bytes, so the extension
    // begins 9 bytes further on.
    EXPECT_EQ(parser.pic.position.offset + 9, pic.codingExtensionPosition.offset);
}

TEST_F(HeaderTest, SizeExtensionReplacedByNextSequenceHeader) {
    BitWriter w;
    SequenceFields big;
    // The extension bits go above the 12 of the header: 1 << 12 | 0x400 is 0x1400, and 2 << 12 |
    // 0x010 is 0x2010.
    big.width = 0x400;
    big.height = 0x010;
    PutSequenceHeader(w, big);
    SequenceExtensionFields ext;
    ext.hExt = 1;
    ext.vExt = 2;
    PutSequenceExtension(w, ext);
    PutPictureHeader(w, 0, 1);
    PutCodingExtension(w);
    SequenceFields small;
    small.width = 0x200;
    small.height = 0x100;
    PutSequenceHeader(w, small);
    PutSequenceExtension(w);
    PutPictureHeader(w, 0, 1);
    PutCodingExtension(w);
    PutSlice(w);
    Attach(w);

    // No slice separates the first picture from the second sequence header, so this call has to
    // stop ahead of that header and leave it to the next call. The sizes checked are still the
    // first ones.
    parser.ParseHeaders();
    EXPECT_EQ(0x1400, parser.seq.horizontal_size);
    EXPECT_EQ(0x2010, parser.seq.vertical_size);
    // The second extension carries zeros in the upper bits; a leftover 0x1000 or 0x2000 would show
    // in the sizes.
    parser.ParseHeaders();
    EXPECT_EQ(0x200, parser.seq.horizontal_size);
    EXPECT_EQ(0x100, parser.seq.vertical_size);
}

TEST_F(HeaderTest, FrameRates) {
    // The rate of the code is multiplied by (n + 1) / (d + 1): code 4 with n = 1 turns 30000/1001
    // into 60000/1001, and code 8 with n = 3 and d = 31 turns 60 into 240/32. Codes without a rate
    // give 0 over 1, which keeps the denominator usable for a division.
    struct Case {
        uint32_t code, n, d;
        uint32_t num, den; // not reduced
    } cases[] = {
        {1, 0, 0, 24000, 1001}, {3, 0, 0, 25, 1},  {4, 1, 0, 60000, 1001},
        {5, 0, 1, 30, 2},       {8, 3, 31, 240, 32}, {9, 0, 0, 0, 1},
        {15, 0, 0, 0, 1},       {0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SequenceFields f;
        f.frameRateCode = c.code;
        SequenceExtensionFields ext;
        ext.n = c.n;
        ext.d = c.d;
        const SequenceHeader& seq = ParseSequence(f, ext);
        EXPECT_EQ(c.num, seq.frameRateNumerator) << c.code;
        EXPECT_EQ(c.den, seq.frameRateDenominator) << c.code;
    }
}

TEST_F(HeaderTest, MacroblockDimensionsAndChroma) {
    // Widths round up to 16. Heights do so for progressive sequences, while interlaced ones round
    // up to 32 so that each field has whole macroblocks: 486 lines give 32 rows where 31 would
    // cover them, and 12 lines give 2. Progressive 240 may keep its odd 15.
    struct Case {
        uint32_t width, height, progressive, chroma;
        int mbWidth, mbHeight, blocks, subX, subY;
    } cases[] = {
        {720, 576, 0, 1, 45, 36, 6, 2, 2},
        {720, 480, 0, 2, 45, 30, 8, 2, 1},
        {352, 240, 1, 3, 22, 15, 12, 1, 1},
        {720, 486, 0, 2, 45, 32, 8, 2, 1},
        {12, 12, 0, 1, 1, 2, 6, 2, 2},
        {17, 17, 1, 0, 2, 2, 0, 2, 2}, // reserved chroma_format: subsampling unchanged
    };
    for (const Case& c : cases) {
        SequenceFields f;
        f.width = c.width;
        f.height = c.height;
        SequenceExtensionFields ext;
        ext.progressive = c.progressive;
        ext.chroma = c.chroma;
        const SequenceHeader& seq = ParseSequence(f, ext);
        EXPECT_EQ(c.mbWidth, seq.mbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(c.mbHeight, seq.mbHeight) << c.width << "x" << c.height;
        EXPECT_EQ(c.mbWidth * c.mbHeight, seq.mbCount);
        EXPECT_EQ(c.blocks, seq.blocksPerMb);
        EXPECT_EQ(c.subX, seq.chromaSubsamplingX);
        EXPECT_EQ(c.subY, seq.chromaSubsamplingY);
        // Halving turns a subsampling of 2 into a shift of 1, and 1 into 0.
        EXPECT_EQ(c.subX >> 1, seq.chromaShiftX);
        EXPECT_EQ(c.subY >> 1, seq.chromaShiftY);
    }
}

// Display, scalable, quant matrix, spatial/temporal scalable and copyright
// extensions, user data and unknown extensions around them.
TEST_F(HeaderTest, HonouredExtensionsAndSkippedOnes) {
    // 64 different weights, so that one stored in the wrong place is noticed.
    uint8_t ramp[64];
    for (int i = 0; i < 64; ++i)
        ramp[i] = uint8_t(i + 1);
    BitWriter w;
    PutSequenceHeader(w);
    PutSequenceExtension(w);
    w.StartCode(kUserDataStartCode).Put(0x000002FF, 32).Put(0x01, 8); // 00 00 02: no start code
    // Format, colour flag and three colour bytes, then two 14-bit sizes with a marker bit between
    // them. A parser that forgot the marker would get the height wrong.
    w.Extension(kSequenceDisplayExtensionId).Put(2, 3).Put(1, 1).Put(5, 8).Put(6, 8).Put(7, 8);
    w.Put(700, 14).Put(1, 1).Put(500, 14);
    // Mode 3 is temporal scalability, the mode in which the picture mux fields follow the layer
    // number; the second mux flag is present because the first is 1.
    w.Extension(kSequenceScalableExtensionId).Put(3, 2).Put(9, 4).Put(1, 1).Put(1, 1).Put(5, 3);
    w.Put(6, 3);
    // An identifier without a handler has to be passed over with its payload, and the picture
    // header after it still found.
    w.Extension(0xF).Put(0xFFFF, 16); // unknown identifier
    PutPictureHeader(w, 1, 1);
    CodingExtensionFields coding;
    coding.alternateScan = 1; // LoadMatrix still uses the zigzag
    PutCodingExtension(w, coding);
    // Four flags in the order intra, non-intra, chroma intra, chroma non-intra, with a matrix
    // directly behind each flag that is 1. Here just the third one loads.
    w.Extension(kQuantMatrixExtensionId).Put(0, 1).Put(0, 1).Put(1, 1).Matrix(ramp).Put(0, 1);
    // The offsets are signed 16-bit values, each followed by a marker bit: 0xFFFB has to come back
    // as -5.
    w.Extension(kPictureDisplayExtensionId).Put(0xFFFB, 16).Put(1, 1).Put(7, 16).Put(1, 1);
    w.Put(0x1234, 16); // a second offset pair, ignored
    // The display extension seen in the sequence is what lets the picture display offsets through;
    // this extension and the two after it are plain runs of fields with marker bits between the
    // longer ones.
    w.Extension(kPictureSpatialScalableExtensionId).Put(1000, 10).Put(1, 1).Put(0x7ABC, 15);
    w.Put(1, 1).Put(0x0123, 15).Put(2, 2).Put(1, 1).Put(1, 1);
    w.Extension(kPictureTemporalScalableExtensionId).Put(3, 2).Put(513, 10).Put(1, 1).Put(514, 10);
    w.Extension(kCopyrightExtensionId).Put(1, 1).Put(0xC3, 8).Put(1, 1).Put(0, 7).Put(1, 1);
    w.Put(0xABCDE, 20).Put(1, 1).Put(0x2BCDEF, 22).Put(1, 1).Put(0x123456, 22);
    w.StartCode(kUserDataStartCode).Put(0xDEADBEEF, 32);
    // Were it parsed, f_code[0][0] would be 15 instead of the 1 from the first extension.
    w.Extension(kPictureCodingExtensionId).Put(0xFFFF, 16); // a second one: skipped
    PutSlice(w);
    Attach(w);

    EXPECT_EQ(kSliceStartCodeFirst, parser.ParseHeaders());
    const SequenceHeader& seq = parser.seq;
    EXPECT_EQ(1, seq.displayExtensionSeen);
    EXPECT_EQ(2, seq.video_format);
    EXPECT_EQ(1, seq.colour_description);
    EXPECT_EQ(5, seq.colour_primaries);
    EXPECT_EQ(6, seq.transfer_characteristics);
    EXPECT_EQ(7, seq.matrix_coefficients);
    EXPECT_EQ(700, seq.display_horizontal_size);
    EXPECT_EQ(500, seq.display_vertical_size);
    EXPECT_EQ(1, seq.scalableExtensionSeen);
    EXPECT_EQ(3, seq.scalable_mode);
    EXPECT_EQ(9, seq.layer_id);
    EXPECT_EQ(1, seq.picture_mux_enable);
    EXPECT_EQ(1, seq.mux_to_progressive_sequence);
    EXPECT_EQ(5, seq.picture_mux_order);
    EXPECT_EQ(6, seq.picture_mux_factor);

    const PictureHeader& pic = parser.pic;
    EXPECT_EQ(1, pic.f_code[0][0]); // the second coding extension was not parsed
    EXPECT_EQ(0, pic.load_intra_quantiser_matrix);
    EXPECT_EQ(1, pic.load_chroma_intra_quantiser_matrix);
    const int32_t* chroma = parser.quantizer->RawMatrix(kChromaIntraSlot);
    // Weight i belongs at zigzagScan[i], so the second one, 2, is found at index 8. The alternate
    // scan would put it at index 1.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(i + 1, chroma[zigzagScan[i]]) << i;
    // The intra matrix keeps its default first weight, since its load flag was 0.
    EXPECT_EQ(8, parser.quantizer->RawMatrix(kIntraSlot)[0]);
    EXPECT_EQ(-5, pic.frame_centre_horizontal_offset);
    EXPECT_EQ(7, pic.frame_centre_vertical_offset);
    EXPECT_EQ(1000, pic.lower_layer_temporal_reference);
    EXPECT_EQ(0x7ABC, pic.lower_layer_horizontal_offset);
    EXPECT_EQ(0x0123, pic.lower_layer_vertical_offset);
    EXPECT_EQ(2, pic.spatial_temporal_weight_code_table_index);
    EXPECT_EQ(1, pic.lower_layer_progressive_frame);
    EXPECT_EQ(1, pic.lower_layer_deinterlaced_field_select);
    EXPECT_EQ(3, pic.reference_select_code);
    EXPECT_EQ(513, pic.forward_temporal_reference);
    EXPECT_EQ(514, pic.backward_temporal_reference);
    EXPECT_EQ(1, pic.copyright_flag);
    EXPECT_EQ(0xC3, pic.copyright_identifier);
    EXPECT_EQ(1, pic.original_or_copy);
    EXPECT_EQ(0xABCDE, pic.copyright_number_1);
    EXPECT_EQ(0x2BCDEF, pic.copyright_number_2);
    EXPECT_EQ(0x123456, pic.copyright_number_3);
}

TEST_F(HeaderTest, PictureDisplayExtensionNeedsSequenceDisplayExtension) {
    BitWriter w;
    PutSequenceHeader(w);
    PutSequenceExtension(w);
    PutPictureHeader(w, 0, 1);
    PutCodingExtension(w);
    // Well-formed offsets that would read 0x0101 and 0x0202, so the zeros expected below mean that
    // the extension was ignored and not that it was empty.
    w.Extension(kPictureDisplayExtensionId).Put(0x0101, 16).Put(1, 1).Put(0x0202, 16).Put(1, 1);
    PutSlice(w);
    Attach(w);

    EXPECT_EQ(kSliceStartCodeFirst, parser.ParseHeaders());
    EXPECT_EQ(0, parser.pic.frame_centre_horizontal_offset);
    EXPECT_EQ(0, parser.pic.frame_centre_vertical_offset);
}

TEST_F(HeaderTest, SequenceHeaderResetsMatricesAndLoadsIntraForChroma) {
    uint8_t flat[64];
    for (uint8_t& v : flat)
        v = 20;
    BitWriter w;
    SequenceFields loads;
    // Loads the default weights explicitly, which sends them through the zigzag reordering and
    // lets the result be compared with the built-in table.
    loads.intraMatrix = kDefaultIntraZigzag;
    PutSequenceHeader(w, loads);
    PutSequenceExtension(w);
    PutPictureHeader(w, 0, 1);
    PutCodingExtension(w);
    // Loads the non-intra and chroma intra matrices and leaves the other two flags at 0; the
    // closing bit of the extension is the chroma non-intra flag.
    w.Extension(kQuantMatrixExtensionId).Put(0, 1).Put(1, 1).Matrix(flat).Put(1, 1).Matrix(flat);
    w.Put(0, 1);
    PutSequenceHeader(w);
    PutSequenceExtension(w);
    PutPictureHeader(w, 0, 1);
    PutCodingExtension(w);
    PutSlice(w);
    Attach(w);

    MpegQuantizer& q = *parser.quantizer;
    // The headers are parsed one by one here, so that the matrices can be looked at between the
    // sequence header and the picture's own load.
    parser.NextStartCode();
    parser.ParseSequenceHeader();
    // On a scale of 1 the scaled weights equal the raw ones. The call is repeated after each later
    // parse, before scaled matrices are read again.
    q.SetScale(1);
    for (int i = 0; i < 64; ++i) {
        // The standard's zigzag listing lands on the column-major table.
        EXPECT_EQ(defaultIntraMatrix[i], q.RawMatrix(kIntraSlot)[i]) << i;
        EXPECT_EQ(defaultIntraMatrix[i], q.ScaledMatrix(kChromaIntraSlot)[i]) << i;
    }
    parser.NextStartCode();
    parser.ParsePictureHeader();
    q.SetScale(1);
    EXPECT_EQ(20, q.ScaledMatrix(kNonIntraSlot)[5]);
    EXPECT_EQ(20, q.ScaledMatrix(kChromaNonIntraSlot)[5]); // follows the non-intra load
    EXPECT_EQ(20, q.ScaledMatrix(kChromaIntraSlot)[5]);    // loaded on its own
    EXPECT_EQ(defaultIntraMatrix[5], q.ScaledMatrix(kIntraSlot)[5]);

    parser.ParseHeaders(); // the second sequence header loads nothing
    q.SetScale(1);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(defaultIntraMatrix[i], q.ScaledMatrix(kIntraSlot)[i]);
        EXPECT_EQ(defaultIntraMatrix[i], q.ScaledMatrix(kChromaIntraSlot)[i]);
        // Without a load the non-intra default is a flat 16, so the 20s of the first picture must
        // be gone from chroma as well.
        EXPECT_EQ(16, q.ScaledMatrix(kNonIntraSlot)[i]);
        EXPECT_EQ(16, q.ScaledMatrix(kChromaNonIntraSlot)[i]);
    }
}

// Pictures before the first sequence header and after a sequence end code are
// skipped, and so are slices and unknown start codes between headers.
TEST_F(HeaderTest, WalkSeeksSequenceHeaderAfterSequenceEnd) {
    // Temporal references from 100 up mark the pictures that must not be reported, so the list of
    // walked numbers tells which ones were.
    BitWriter w;
    PutPictureHeader(w, 100, 1);
    PutSlice(w);
    PutSequenceHeader(w);
    PutSlice(w, 5);
    w.StartCode(0xB0).Put(0, 8); // reserved
    PutPictureHeader(w, 1, 1);
    PutSlice(w);
    PutPictureHeader(w, 2, 2);
    PutSlice(w);
    w.StartCode(kSequenceEndCode);
    PutPictureHeader(w, 101, 1);
    PutSlice(w);
    // A group header after the sequence end is not enough to resume; picture 102 behind it still
    // has to be skipped.
    w.StartCode(kGroupStartCode).Put(0, 27);
    PutPictureHeader(w, 102, 1);
    PutSlice(w);
    PutSequenceHeader(w);
    PutPictureHeader(w, 3, 1);
    PutSlice(w);
    Attach(w);

    std::vector<int> walked;
    // The loop has no exit of its own: running out of data throws, and the numbers collected until
    // then remain in walked.
    EXPECT_THROW(
        for (;;) {
            parser.ParseHeaders();
            walked.push_back(parser.pic.temporal_reference);
            // Moves past the slices of the picture just parsed, so that the next call starts at
            // what follows them.
            parser.SkipPictureData();
        },
        CxException);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), walked);
    // Set again by the sequence header in front of picture 3, after the end code had ended the
    // sequence.
    EXPECT_EQ(1, parser.synced);
}

// Spliced MPEG-1 and MPEG-2 material: every sequence header decides the
// version by whether a sequence extension follows it, and an MPEG-1 picture
// after MPEG-2 ones gets the coding extension's defaults back.
TEST_F(HeaderTest, MpegVersionFollowsEachSequenceHeader) {
    BitWriter w;
    PutSequenceHeader(w);
    // The forward codes 4 and 5 of the two MPEG-1 pictures differ, so a stale one would be caught.
    PutPictureHeader(w, 1, 2, 4);
    PutSlice(w);
    PutSequenceHeader(w);
    SequenceExtensionFields interlaced422;
    interlaced422.progressive = 0;
    interlaced422.chroma = 2;
    PutSequenceExtension(w, interlaced422);
    PutPictureHeader(w, 2, 1);
    // These values are the opposite of what MPEG-1 pictures imply, which makes anything left over
    // visible in the third picture.
    CodingExtensionFields coding;
    coding.dcPrecision = 2;
    coding.framePredDct = 0;
    coding.intraVlc = 1;
    coding.alternateScan = 1;
    coding.progressiveFrame = 0;
    PutCodingExtension(w, coding);
    PutSlice(w);
    PutSequenceHeader(w); // no sequence end code in between: a splice
    PutPictureHeader(w, 3, 2, 5);
    PutSlice(w);
    // Puts a start code behind the last slice, where SkipPictureData can stop.
    w.StartCode(kSequenceEndCode);
    Attach(w);

    // One row per picture. mbHeight is 18 in each, because 288 is a multiple of 32 and the
    // interlaced rounding changes nothing; the other columns tell the versions apart.
    struct Expected {
        int32_t mpeg2, chroma, progressive, blocks, mbHeight, scanAlternate, dcMult, fcode;
    };
    const Expected walk[] = {
        {0, 1, 1, 6, 18, 0, 8, 4},
        {1, 2, 0, 8, 18, 1, 2, 1},
        {0, 1, 1, 6, 18, 0, 8, 5},
    };
    for (const Expected& e : walk) {
        parser.ParseHeaders();
        // Skipping comes before the checks, so the records also have to survive the walk over the
        // slices.
        parser.SkipPictureData();
        EXPECT_EQ(e.mpeg2, parser.isMpeg2);
        EXPECT_EQ(e.mpeg2, parser.seq.isMpeg2);
        EXPECT_EQ(e.chroma, parser.seq.chroma_format);
        EXPECT_EQ(e.progressive, parser.seq.progressive_sequence);
        EXPECT_EQ(e.blocks, parser.seq.blocksPerMb);
        EXPECT_EQ(e.mbHeight, parser.seq.mbHeight);
        EXPECT_EQ(e.scanAlternate ? alternateScan : zigzagScan, parser.scan);
        EXPECT_EQ(e.dcMult, parser.pic.intraDcMult);
        EXPECT_EQ(e.dcMult, parser.quantizer->intraDcMult);
        EXPECT_EQ(e.mpeg2 ? 0 : 1, parser.pic.frame_pred_frame_dct);
        EXPECT_EQ(e.mpeg2, parser.pic.intra_vlc_format);
        EXPECT_EQ(e.mpeg2 ? 0 : 1, parser.pic.progressive_frame);
        // The row of the MPEG-2 picture is left out, as its codes come from the extension and not
        // from the picture header.
        if (!e.mpeg2) {
            EXPECT_EQ(e.fcode, parser.pic.f_code[0][1]);
        }
    }
}

// A header that fails half-way changes nothing: a sequence header cut in
// its extension, a picture cut in its coding extension. An MPEG-2 picture
// whose coding extension is missing keeps the previous one's (the slice is
// not read as one), and a sequence header followed by another start code
// than its extension starts MPEG-1 (that damage once gave 12464 x 12432
// 4:4:4 over 176 x 144 planes).
TEST_F(HeaderTest, FailedHeadersLeaveTheRecordsAsTheyWere) {
    uint8_t loaded[64];
    for (int i = 0; i < 64; ++i)
        loaded[i] = uint8_t(i + 1);
    // errorCode 0 marks the case that has to parse; the others must throw this code.
    struct Damage {
        const char* name;
        bool cutSequence, cutPicture, noCodingExtension;
        uint32_t errorCode;
    };
    const Damage cases[] = {
        {"sequence extension cut", true, false, false, kCxErrEndOfData},
        {"coding extension cut", false, true, false, kCxErrEndOfData},
        {"coding extension missing", false, false, true, 0},
    };
    for (const Damage& c : cases) {
        TestParser p;
        BitWriter w;
        PutSequenceHeader(w);
        PutSequenceExtension(w);
        PutPictureHeader(w, 1, 1);
        PutCodingExtension(w);
        PutSlice(w);
        std::vector<uint8_t> good = w.bytes;
        // The first stream gives the parser a complete set of records. The second Attach below
        // changes the data and keeps those records, which is the state the damage must not
        // disturb.
        p.Attach(StreamBuffer{good.data(), uint32_t(good.size()), 0});
        p.ParseHeaders();
        const int32_t mbCount = p.seq.mbCount;
        const int32_t structure = p.pic.picture_structure;

        BitWriter d;
        // Size, aspect and intra matrix differ from the good stream, and so does the chroma format
        // in e422, so a partial update can be seen.
        SequenceFields big{720, 576, 3, 3, loaded};
        SequenceExtensionFields e422;
        e422.chroma = 2;
        if (c.cutSequence) {
            PutSequenceHeader(d, big);
            PutSequenceExtension(d, e422);
            // Three of the six extension bytes go. The sequence header in front is complete, so
            // its size and matrix have been read by the time the data ends and still must not take
            // effect.
            d.bytes.resize(d.bytes.size() - 3);
        } else {
            PutPictureHeader(d, 9, 2, 1);
            if (c.noCodingExtension) {
                PutSlice(d);
            } else {
                CodingExtensionFields field;
                // A field picture, where the good one is a frame. The cut below leaves three of
                // the extension's five bytes, which include the structure bits but not the flags
                // after them.
                field.structure = 1;
                PutCodingExtension(d, field);
                d.bytes.resize(d.bytes.size() - 2);
            }
        }
        std::vector<uint8_t> bad = d.bytes;
        p.Attach(StreamBuffer{bad.data(), uint32_t(bad.size()), 0});
        try {
            p.ParseHeaders();
            // Reached when nothing was thrown, which is right for the missing extension alone.
            EXPECT_EQ(0u, c.errorCode) << c.name << ": parsed";
            EXPECT_EQ(2, p.pic.picture_coding_type) << c.name;
            EXPECT_EQ(structure, p.pic.picture_structure) << c.name;
            // Puts the four codes back into one number for the comparison. It has to be the
            // earlier extension's 0x1234, not the 1 from this picture's header.
            EXPECT_EQ(0x1234, (p.pic.f_code[0][0] << 12) | (p.pic.f_code[0][1] << 8) |
                                  (p.pic.f_code[1][0] << 4) | p.pic.f_code[1][1])
                << c.name;
            // The checks below are for headers that failed; here the picture header was accepted,
            // and its new type stands.
            continue;
        } catch (const CxException& x) {
            EXPECT_EQ(c.errorCode, x.code) << c.name;
        }
        EXPECT_EQ(352, p.seq.horizontal_size) << c.name;
        EXPECT_EQ(288, p.seq.vertical_size) << c.name;
        EXPECT_EQ(1, p.seq.chroma_format) << c.name;
        EXPECT_EQ(mbCount, p.seq.mbCount) << c.name;
        // With the loaded matrix this would be 3, the third weight, as zigzagScan[2] is 1; the
        // default there is 16.
        EXPECT_EQ(defaultIntraMatrix[1], p.quantizer->RawMatrix(kIntraSlot)[1]) << c.name;
        EXPECT_EQ(1, p.pic.temporal_reference) << c.name;
        EXPECT_EQ(1, p.pic.picture_coding_type) << c.name;
        EXPECT_EQ(structure, p.pic.picture_structure) << c.name;
    }

    // The sequence header followed directly by a picture: MPEG-1, 176 x 144,
    // with the derived counts and chroma of its own.
    BitWriter w;
    // The first header with its extension makes the stream MPEG-2, so the second one has to turn
    // it back.
    PutSequenceHeader(w, SequenceFields{176, 1, 2, 3, nullptr});
    PutSequenceExtension(w);
    PutSequenceHeader(w, SequenceFields{176, 144, 2, 3, nullptr});
    PutPictureHeader(w, 0, 1);
    // A coding extension follows all the same. It must not make the stream MPEG-2 again, because
    // the sequence header has decided that.
    PutCodingExtension(w);
    PutSlice(w);
    Attach(w);
    parser.ParseHeaders();
    EXPECT_EQ(176, parser.seq.horizontal_size);
    EXPECT_EQ(144, parser.seq.vertical_size);
    EXPECT_EQ(0, parser.isMpeg2);
    EXPECT_EQ(1, parser.seq.chroma_format);
    EXPECT_EQ(11 * 9, parser.seq.mbCount);
}

TEST_F(HeaderTest, ExtraInformationPictureIsSkipped) {
    BitWriter w;
    PutSequenceHeader(w);
    w.StartCode(kPictureStartCode).Put(7, 10).Put(1, 3).Put(0, 16);
    w.Put(1, 1).Put(0x00, 8).Put(1, 1).Put(0x01, 8).Put(0, 1); // 2 bytes of extra information
    PutSlice(w);
    Attach(w);
    EXPECT_EQ(kSliceStartCodeFirst, parser.ParseHeaders());
    EXPECT_EQ(7, parser.pic.temporal_reference);
}

// Every prefix of a valid stream ends in the end-of-data exception (or a
// parsed picture), never in a read outside the buffer.
TEST_F(HeaderTest, TruncatedStreamsThrowEndOfData) {
    BitWriter w;
    PutSequenceHeader(w, SequenceFields{352, 288, 2, 3, kDefaultIntraZigzag});
    PutSequenceExtension(w);
    // The final 29 bits are the two 14-bit sizes and the marker between them, here 0 as well.
    w.Extension(kSequenceDisplayExtensionId).Put(0, 3).Put(1, 1).Put(0, 24).Put(0, 29);
    w.StartCode(kGroupStartCode).Put(0, 27);
    // A B picture has the longest MPEG-1 part, so the cuts also fall inside both f_codes.
    PutPictureHeader(w, 4, 3);
    PutCodingExtension(w);
    w.Extension(kQuantMatrixExtensionId).Put(1, 1).Matrix(kDefaultIntraZigzag).Put(0, 3);
    PutSlice(w);
    const std::vector<uint8_t> full = w.bytes;
    // Starts with an empty buffer and stops one byte short of the full stream.
    for (size_t n = 0; n < full.size(); ++n) {
        // A heap copy of exactly n bytes, so that ASan sees any overread.
        std::vector<uint8_t> prefix(full.begin(), full.begin() + n);
        // A new parser for each length, so that no sequence header from a longer or shorter prefix
        // is remembered.
        TestParser p;
        p.Attach(StreamBuffer{prefix.data(), uint32_t(n), 0});
        try {
            p.ParseHeaders();
            // PutSlice wrote the last eight bytes, so a prefix shorter than full.size() - 8 lacks
            // part of a header and must not get here.
            EXPECT_GE(n, full.size() - 8) << n; // only the slice may be missing
        } catch (const CxException& e) {
            EXPECT_EQ(kCxErrEndOfData, e.code) << n;
        }
    }
}

} // namespace
