// The decoder's media-type tables and format arithmetic, on format blocks
// built from the sequence headers of real streams.
#include "MediaTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "startcode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector here, without a failure of its own. Binary
// mode keeps the bytes as stored where text mode would translate line ends.
Bytes ReadStream(const std::string& name) {
    std::ifstream in(std::string(LM_SOURCE_DIR) + "/tests/streams/data/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream's sequence header with its extensions, as a demultiplexer puts
// it into a format block: up to the first GOP or picture start code. With
// `throughPicture`, up to the first slice (the first picture's header and
// coding extension included).
Bytes SequenceHeaderOf(const std::string& name, bool throughPicture = false) {
    const Bytes stream = ReadStream(name);
    const uint8_t* begin = stream.data();
    const uint8_t* end = begin + stream.size();
    // 0xB3 is the sequence header's start code. The returned bytes begin at its first zero, so
    // they keep the prefix and the code byte.
    const uint8_t* seq = FindStartCodeOf(begin, end, 0xB3);
    // A plain EXPECT, because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. The explicit return below does that job.
    EXPECT_NE(seq, nullptr) << name;
    if (!seq)
        return {};
    // Each search resumes three bytes on, past the 00 00 01 prefix just found; resuming at p
    // itself would find the same start code again.
    for (const uint8_t* p = FindStartCode(seq + 3, end); p; p = FindStartCode(p + 3, end)) {
        const uint8_t code = p[3];
        // Slices have the codes 0x01 to 0xAF, a GOP header has 0xB8 and a picture header 0x00.
        // Extensions (0xB5) match neither test, so the scan runs over them and they stay in the
        // result.
        if (throughPicture ? (code >= 0x01 && code <= 0xAF) : (code == 0xB8 || code == 0x00))
            return Bytes(seq, p);
    }
    // No stop code followed, so everything from the sequence header to the end of the stream is
    // returned.
    return Bytes(seq, end);
}

// A media type with its own format block.
struct Type {
    // mt.pbFormat points into this object's own block. Changes made through As() are therefore
    // seen by whatever reads mt, and mt must not be used after its Type is gone.
    AM_MEDIA_TYPE mt{};
    Bytes block;
    Type(const GUID& sub, const GUID& format, Bytes b) : block(std::move(b)) {
        mt.majortype = kMediaTypeVideo;
        mt.subtype = sub;
        mt.formattype = format;
        // cbFormat is taken once, from the full block. Tests that need a shorter format lower
        // mt.cbFormat afterwards and leave the bytes in place.
        mt.cbFormat = static_cast<ULONG>(block.size());
        mt.pbFormat = block.empty() ? nullptr : block.data();
    }
    // A memberwise copy would leave pbFormat pointing into the source's block, so the copy is
    // built anew around its own. Only subtype, format type and block carry over: the major type
    // goes back to video, cbFormat to the block's size, and the sample size fields to zero.
    Type(const Type& o) : Type(o.mt.subtype, o.mt.formattype, o.block) {}
    // Unchecked view of the start of the block: T has to be a structure that the block was built
    // to hold.
    template <class T> T* As() { return reinterpret_cast<T*>(block.data()); }
};

BITMAPINFOHEADER Bitmap(LONG width, LONG height, DWORD compression = 0, WORD bits = 0) {
    BITMAPINFOHEADER b{};
    b.biSize = sizeof b;
    b.biWidth = width;
    b.biHeight = height;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biCompression = compression;
    return b;
}

// The duration is in units of 100 ns, so the default 400000 is 40 ms, or 25 frames a second.
Type Mpeg2Input(LONG width, LONG height, const Bytes& header = {}, REFERENCE_TIME duration = 400000) {
    // With no header, four zero bytes still fill the place of the structure's one-element
    // dwSequenceHeader array, while cbSequenceHeader says 0.
    Bytes block(kMpeg2SequenceHeaderOffset + (header.empty() ? 4 : header.size()), 0);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.AvgTimePerFrame = duration;
    info->hdr.bmiHeader = Bitmap(width, height);
    info->cbSequenceHeader = static_cast<DWORD>(header.size());
    if (!header.empty())
        memcpy(block.data() + kMpeg2SequenceHeaderOffset, header.data(), header.size());
    return Type(kSubtypeMpeg2Video, kFormatMpeg2Video, block);
}

Type Mpeg1Input(LONG width, LONG height, const Bytes& header) {
    // The block ends exactly with the header's last byte, with no padding behind it.
    Bytes block(kMpeg1SequenceHeaderOffset + header.size(), 0);
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
    info->hdr.AvgTimePerFrame = 400000;
    info->hdr.bmiHeader = Bitmap(width, height);
    info->cbSequenceHeader = static_cast<DWORD>(header.size());
    memcpy(block.data() + kMpeg1SequenceHeaderOffset, header.data(), header.size());
    return Type(kSubtypeMpeg1Payload, kFormatMpegVideo, block);
}

// VIDEOINFOHEADER has no place for a sequence header, so this input only carries size and timing.
// The default of 333667 is about 29.97 frames a second.
Type AviInput(LONG width, LONG height, REFERENCE_TIME duration = 333667) {
    Bytes block(sizeof(VIDEOINFOHEADER), 0);
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
    info->AvgTimePerFrame = duration;
    info->bmiHeader = Bitmap(width, height, MAKEFOURCC('Q', 'M', '2', 'V'), 24);
    return Type(kSubtypeQM2V, kFormatVideoInfo, block);
}

Type Built(const AM_MEDIA_TYPE& input, const OutputTypeRow& row) {
    BuiltOutputType out;
    BuildOutputType(input, row, &out);
    // Only the first cbFormat bytes are taken, so the block is exactly as long as the built type
    // claims.
    Type t(out.subtype, out.formattype, Bytes(out.format.bytes, out.format.bytes + out.cbFormat));
    // The Type constructor has already set a video major type. Overwriting it lets the tests see
    // the value BuildOutputType produced.
    t.mt.majortype = out.majortype;
    t.mt.bFixedSizeSamples = out.bFixedSizeSamples;
    t.mt.lSampleSize = out.lSampleSize;
    return t;
}

// Returns a reference into OutputTypeTable itself, which stays valid for the whole test.
const OutputTypeRow& Row(const GUID& sub, const GUID& format, DWORD compression) {
    for (const OutputTypeRow& row : OutputTypeTable)
        if (*row.subtype == sub && *row.formattype == format && row.biCompression == compression)
            return row;
    ADD_FAILURE() << "no such row";
    // ADD_FAILURE records the failure but does not leave the function, and a reference must be
    // returned, so the first row serves.
    return OutputTypeTable[0];
}

TEST(MediaTypes, EnabledListsFollowTheBitsInTableOrder) {
    const OutputTypeRow* out[kOutputTypeCount];
    // 0xFCFF is every one of the low sixteen bits except 8 and 9, the two that 0x0300 below shows
    // to have no rows. ASSERT stops the test before entries that were not filled in are read.
    ASSERT_EQ(BuildEnabledOutputList(0xFCFF, out), 18);
    // Addresses are compared, not contents: the list points at the table's rows and does not copy
    // them.
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(out[i], &OutputTypeTable[i]);
    EXPECT_EQ(*out[0]->subtype, kSubtypeYV12);
    EXPECT_EQ(*out[0]->formattype, kFormatVideoInfo2);
    EXPECT_EQ(*out[9]->subtype, kSubtypeYV12);
    EXPECT_EQ(*out[9]->formattype, kFormatVideoInfo);

    // RGB only: twelve rows, 5-6-5 in VIDEOINFOHEADER2 first.
    ASSERT_EQ(BuildEnabledOutputList(0xFF, out), 12);
    EXPECT_EQ(*out[0]->subtype, kSubtypeRGB565);
    EXPECT_EQ(*out[0]->formattype, kFormatVideoInfo2);
    EXPECT_EQ(out[0]->biCompression, static_cast<DWORD>(BI_BITFIELDS));
    for (int i = 0; i < 12; ++i)
        EXPECT_NE(*out[i]->subtype, kSubtypeYUY2);

    ASSERT_EQ(BuildEnabledOutputList(0x0400, out), 1);
    EXPECT_EQ(*out[0]->subtype, kSubtypeYUY2);
    EXPECT_EQ(*out[0]->formattype, kFormatVideoInfo);
    EXPECT_EQ(BuildEnabledOutputList(0x0300, out), 0); // bits without rows

    const InputTypeRow* in[kInputTypeCount];
    // 13 is bits 0, 2 and 3, one row each here. Bit 1, tested on its own below, yields two rows,
    // so the number of set bits is not the number of rows.
    ASSERT_EQ(BuildEnabledInputList(13, in), 3);
    EXPECT_EQ(*in[0]->subtype, kSubtypeMpeg2Video);
    EXPECT_EQ(*in[1]->subtype, kSubtypeQM2V);
    EXPECT_EQ(*in[2]->subtype, kSubtypePIM2);
    // MPEG-1 video: payload and packet, both in MPEG1VIDEOINFO.
    ASSERT_EQ(BuildEnabledInputList(0x2, in), 2);
    EXPECT_EQ(*in[0]->subtype, kSubtypeMpeg1Payload);
    EXPECT_EQ(*in[1]->subtype, kSubtypeMpeg1Packet);
    EXPECT_EQ(*in[0]->formattype, kFormatMpegVideo);
}

TEST(MediaTypes, RowLookupNeedsAllThreeGuids) {
    const InputTypeRow* in[kInputTypeCount];
    const int n = BuildEnabledInputList(13, in);
    Type mpeg2 = Mpeg2Input(720, 480);
    // The lookup hands back the list's own pointer, so the result can be compared directly with
    // the entry.
    EXPECT_EQ(FindInputRow(in, n, mpeg2.mt), in[0]);
    Type wrongFormat = mpeg2;
    wrongFormat.mt.formattype = kFormatVideoInfo;
    EXPECT_EQ(FindInputRow(in, n, wrongFormat.mt), nullptr);
    Type wrongMajor = mpeg2;
    // Any GUID other than the video major type will do here; the YUY2 subtype is simply at hand.
    wrongMajor.mt.majortype = kSubtypeYUY2;
    EXPECT_EQ(FindInputRow(in, n, wrongMajor.mt), nullptr);
    // This type is well formed, but mask 13 leaves out bit 1, and with it the MPEG-1 rows. The
    // lookup covers the enabled list, not the whole table.
    EXPECT_EQ(FindInputRow(in, n, Mpeg1Input(352, 288, SequenceHeaderOf("m1v_ipb_cif.m1v")).mt), nullptr);
    EXPECT_NE(FindInputRow(in, n, AviInput(176, 144).mt), nullptr);

    const OutputTypeRow* out[kOutputTypeCount];
    const int m = BuildEnabledOutputList(0x0400, out);
    // Row 10 is the YUY2 row in VIDEOINFOHEADER that mask 0x0400 enables. Row 1, used below, is
    // not in that list, so the type built from it finds nothing.
    Type yuy2 = Built(mpeg2.mt, OutputTypeTable[10]);
    EXPECT_EQ(FindOutputRow(out, m, yuy2.mt), out[0]);
    EXPECT_EQ(FindOutputRow(out, m, Built(mpeg2.mt, OutputTypeTable[1]).mt), nullptr);
}

TEST(MediaTypes, BuiltTypesSizesAndFields) {
    struct Case {
        LONG width, height;
        GUID sub, format;
        DWORD compression;
        DWORD sizeImage;
        ULONG cbFormat;
    };
    // Image size is the line length, padded to four bytes for RGB, times the height: 90 pixels of
    // RGB24 are 270 bytes, padded to 272, and 272 * 64 = 17408. YUY2 takes 2 bytes a pixel and
    // YV12 one and a half. The format is 88 bytes for VIDEOINFOHEADER or 112 for VIDEOINFOHEADER2,
    // plus 12 for three colour masks with BI_BITFIELDS.
    const Case cases[] = {
        {720, 480, kSubtypeYUY2, kFormatVideoInfo2, MAKEFOURCC('Y', 'U', 'Y', '2'), 691200, 112},
        {720, 480, kSubtypeYV12, kFormatVideoInfo2, MAKEFOURCC('Y', 'V', '1', '2'), 518400, 112},
        {720, 576, kSubtypeRGB24, kFormatVideoInfo, BI_RGB, 1244160, 88},
        {720, 576, kSubtypeRGB565, kFormatVideoInfo, BI_BITFIELDS, 829440, 100},
        {176, 144, kSubtypeRGB32, kFormatVideoInfo2, BI_BITFIELDS, 101376, 124},
        {176, 144, kSubtypeRGB24, kFormatVideoInfo2, BI_RGB, 76032, 112},
        {100, 64, kSubtypeRGB24, kFormatVideoInfo, BI_RGB, 19200, 88}, // 300-byte lines pad to 300
        {90, 64, kSubtypeRGB24, kFormatVideoInfo, BI_RGB, 17408, 88},  // 270 pads to 272
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " cb " << c.cbFormat);
        Type in = Mpeg2Input(c.width, c.height, {}, 333667);
        Type out = Built(in.mt, Row(c.sub, c.format, c.compression));
        EXPECT_EQ(out.mt.majortype, kMediaTypeVideo);
        EXPECT_EQ(out.mt.cbFormat, c.cbFormat);
        EXPECT_EQ(out.mt.lSampleSize, c.sizeImage);
        EXPECT_TRUE(out.mt.bFixedSizeSamples);
        const VideoBitmapHeader h = GetBitmapHeader(out.mt);
        EXPECT_EQ(h.bmi.biSize, 40u);
        EXPECT_EQ(h.bmi.biWidth, c.width);
        EXPECT_EQ(h.bmi.biHeight, c.height);
        EXPECT_EQ(h.bmi.biPlanes, 1);
        EXPECT_EQ(h.bmi.biCompression, c.compression);
        EXPECT_EQ(h.bmi.biSizeImage, c.sizeImage);
        const RECT src = GetSourceRect(out.mt), dst = GetTargetRect(out.mt);
        EXPECT_EQ(src.right, c.width);
        EXPECT_EQ(src.bottom, c.height);
        // The OR is zero only if all four edges are zero, so one check covers the empty target
        // rectangle.
        EXPECT_EQ(dst.right | dst.bottom | dst.left | dst.top, 0);
        EXPECT_EQ(GetFrameDuration(out.mt), 333667);
        // Both header versions begin with the two rectangles followed by dwBitRate, so this view
        // reads the right field for either.
        const DWORD rate = reinterpret_cast<const VIDEOINFOHEADER*>(out.block.data())->dwBitRate;
        // Bytes times 8 bits times 10,000,000 units a second, divided by the duration and rounded
        // to nearest by adding half the divisor. For 691200 bytes that is 165722112 bits a second.
        // The product is about 5.5e13, hence the 64-bit arithmetic.
        EXPECT_EQ(rate, static_cast<DWORD>((static_cast<int64_t>(c.sizeImage) * 80000000 + 333667 / 2) / 333667));
    }

    Type in = Mpeg2Input(176, 144);
    struct Masks {
        GUID sub, format;
        DWORD r, g, b;
    };
    for (const Masks& m : {Masks{kSubtypeRGB565, kFormatVideoInfo2, 0xF800, 0x07E0, 0x001F},
                           Masks{kSubtypeRGB555, kFormatVideoInfo, 0x7C00, 0x03E0, 0x001F},
                           Masks{kSubtypeRGB32, kFormatVideoInfo, 0xFF0000, 0x00FF00, 0x0000FF}}) {
        // The temporary Type lives until the end of this statement. That is enough, because h is a
        // value with its own copy of the masks.
        const VideoBitmapHeader h = GetBitmapHeader(Built(in.mt, Row(m.sub, m.format, BI_BITFIELDS)).mt);
        EXPECT_EQ(h.masks[0], m.r);
        EXPECT_EQ(h.masks[1], m.g);
        EXPECT_EQ(h.masks[2], m.b);
    }

    // A negative input height is kept: RGB comes out top-down then.
    Type flipped = Built(Mpeg2Input(176, -144).mt, Row(kSubtypeRGB24, kFormatVideoInfo, BI_RGB));
    EXPECT_EQ(GetBitmapHeader(flipped.mt).bmi.biHeight, -144);
    // The size uses the height's magnitude: 528 * 144 = 76032, the same as for the upright
    // picture.
    EXPECT_EQ(flipped.mt.lSampleSize, 76032u);
    // No frame duration: no bit rate rather than MulDiv's -1.
    Type untimed = Built(AviInput(176, 144, 0).mt, OutputTypeTable[0]);
    EXPECT_EQ(untimed.As<VIDEOINFOHEADER2>()->dwBitRate, 0u);
}

TEST(MediaTypes, AspectAndInterlaceFromTheSequenceHeader) {
    struct Case {
        const char* stream;
        bool throughPicture;
        DWORD x, y, flags;
    };
    // The flags shared by the interlaced cases. Field1First is added only where the top field
    // comes first, so bottom field first is shown by its absence.
    const DWORD interlaced = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave;
    const Case cases[] = {
        {"m2v_prog_ipb.m2v", false, 4, 3, 0},
        {"m2v_tff_2997.m2v", false, 16, 9, interlaced | AMINTERLACE_Field1First},
        {"m2v_tff_2997.m2v", true, 16, 9, interlaced | AMINTERLACE_Field1First},
        // Bottom field first, seen only when the first picture's coding
        // extension is in the bytes; top field first is assumed otherwise.
        {"m2v_bff_25.m2v", true, 4, 3, interlaced},
        {"m2v_bff_25.m2v", false, 4, 3, interlaced | AMINTERLACE_Field1First},
        // Field pictures: the first field coded says which comes first.
        {"../../fuzz/corpus/fields/tff420.m2v", true, 4, 3, interlaced | AMINTERLACE_Field1First},
        {"../../fuzz/corpus/fields/bff422.m2v", true, 4, 3, interlaced},
        {"m2v_prog_24_square.m2v", false, 5, 3, 0},     // square samples: 160:96
        {"m2v_prog_15fps_wide.m2v", false, 221, 100, 0},
        {"m2v_422_prog.m2v", false, 11, 9, 0},          // 176:144
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        const Bytes header = SequenceHeaderOf(c.stream, c.throughPicture);
        // The bitmap header says 176x144 for every stream. The 5:3 expected of the 160x96 stream
        // can therefore only come from the size in the sequence header.
        Type in = Mpeg2Input(176, 144, header);
        const PictureShape shape = DerivePictureShape(in.mt);
        EXPECT_EQ(shape.aspectX, c.x);
        EXPECT_EQ(shape.aspectY, c.y);
        EXPECT_EQ(shape.interlaceFlags, c.flags);
        // ... and it is what the built VIDEOINFOHEADER2 says.
        Type out = Built(in.mt, OutputTypeTable[0]);
        // Row 0 is a VIDEOINFOHEADER2 row; the older VIDEOINFOHEADER has no aspect or interlace
        // fields to check.
        EXPECT_EQ(out.As<VIDEOINFOHEADER2>()->dwPictAspectRatioX, c.x);
        EXPECT_EQ(out.As<VIDEOINFOHEADER2>()->dwPictAspectRatioY, c.y);
        EXPECT_EQ(out.As<VIDEOINFOHEADER2>()->dwInterlaceFlags, c.flags);
    }

    // MPEG-1: picture width over height times the pel aspect ratio. Code 12
    // (CCIR 601, 525 lines) at 176x120: 1760000:1314000 = 880:657, about 4:3.
    const PictureShape ccir = DerivePictureShape(Mpeg1Input(176, 120, SequenceHeaderOf("m1v_matrices_23976.m1v")).mt);
    EXPECT_EQ(ccir.aspectX, 880u);
    EXPECT_EQ(ccir.aspectY, 657u);
    EXPECT_EQ(ccir.interlaceFlags, 0u);
    const PictureShape square = DerivePictureShape(Mpeg1Input(352, 288, SequenceHeaderOf("m1v_ipb_cif.m1v")).mt);
    EXPECT_EQ(square.aspectX, 11u);
    EXPECT_EQ(square.aspectY, 9u);

    // Without a sequence header (AVI, or an empty MPEG2VIDEOINFO): 4:3, flags 0.
    for (const Type& t : {AviInput(176, 144), Mpeg2Input(176, 144)}) {
        // 176x144 with square samples would be 11:9, so 4:3 here is a fixed default and not worked
        // out from the bitmap size.
        const PictureShape s = DerivePictureShape(t.mt);
        EXPECT_EQ(s.aspectX, 4u);
        EXPECT_EQ(s.aspectY, 3u);
        EXPECT_EQ(s.interlaceFlags, 0u);
    }
    // A count larger than the block is clipped to it, never read past.
    Type lying = Mpeg2Input(176, 144, SequenceHeaderOf("m2v_tff_2997.m2v"));
    lying.As<MPEG2VIDEOINFO>()->cbSequenceHeader = 100000;
    // 16 and not the default 4: the header is still parsed after the count has been clipped.
    EXPECT_EQ(DerivePictureShape(lying.mt).aspectX, 16u);
}

TEST(MediaTypes, InputFormatChecks) {
    const Bytes header = SequenceHeaderOf("m2v_422_prog.m2v");
    const uint8_t* ext = FindExtension(header.data(), header.data() + header.size(), 1);
    ASSERT_NE(ext, nullptr);
    // ext points at the first zero of 00 00 01 B5. The extension's number is in the high half of
    // byte 4, and chroma_format is in bits 1 and 2 of byte 5.
    const size_t chromaAt = static_cast<size_t>(ext - header.data()) + 5;
    // Patches a copy of the header, so each call starts from the same bytes. The values are 1 for
    // 4:2:0, 2 for 4:2:2 and 3 for 4:4:4; for example, 3 << 1 sets both bits of the 0x06 mask.
    auto withChroma = [&](int chroma) {
        Bytes h = header;
        h[chromaAt] = static_cast<uint8_t>((h[chromaAt] & ~0x06) | (chroma << 1));
        return Mpeg2Input(176, 144, h);
    };
    EXPECT_EQ(CheckInputFormat(withChroma(1).mt), S_OK);
    EXPECT_EQ(CheckInputFormat(withChroma(2).mt), S_OK);
    EXPECT_EQ(CheckInputFormat(withChroma(3).mt), VFW_E_TYPE_NOT_ACCEPTED);
    // A 4:4:4 extension cut short before its chroma byte is not read.
    Bytes cut(header.begin(), header.begin() + static_cast<long>(chromaAt));
    // The cut leaves exactly five bytes of the extension, enough to recognise it but one short of
    // the chroma byte.
    EXPECT_EQ(CheckInputFormat(Mpeg2Input(176, 144, cut).mt), S_OK);
    // Only MPEG2VIDEOINFO is searched.
    Bytes h444 = header;
    h444[chromaAt] |= 0x06;
    EXPECT_EQ(CheckInputFormat(Mpeg1Input(176, 144, h444).mt), S_OK);

    struct Size {
        LONG w, h;
        HRESULT expected;
    };
    // The accepted sizes are multiples of 16 both ways, with the sign of the height ignored. 482 /
    // 16 = 30.125 and 108 / 16 = 6.75 fail on height alone, 712 / 16 = 44.5 on width alone.
    for (const Size& s : {Size{720, 480, S_OK}, Size{704, 482, VFW_E_TYPE_NOT_ACCEPTED},
                          Size{1920, 1088, S_OK}, Size{720, -480, S_OK}, Size{712, 480, VFW_E_TYPE_NOT_ACCEPTED},
                          Size{192, 108, VFW_E_TYPE_NOT_ACCEPTED}}) {
        EXPECT_EQ(CheckInputFormat(Mpeg2Input(s.w, s.h).mt), s.expected) << s.w << "x" << s.h;
        EXPECT_EQ(CheckInputFormat(AviInput(s.w, s.h).mt), s.expected) << s.w << "x" << s.h;
    }
}

TEST(MediaTypes, TransformChecks) {
    Type in = Mpeg2Input(720, 480);
    const OutputTypeRow& rgb565 = Row(kSubtypeRGB565, kFormatVideoInfo2, BI_BITFIELDS);
    Type good = Built(in.mt, rgb565);
    // A null third argument means no output is connected yet, so rcSource is measured against the
    // proposed type's own size.
    EXPECT_EQ(CheckTransformFormats(in.mt, good.mt, nullptr), S_OK);

    Type swapped = good; // 5-5-5 masks are fine at 16 bits, others are not
    // The three masks follow the header directly, in the order red, green, blue. With
    // VIDEOINFOHEADER2 they are bytes 112 to 123 of the 124-byte block.
    auto* masks = reinterpret_cast<DWORD*>(swapped.block.data() + sizeof(VIDEOINFOHEADER2));
    // The blue mask is left alone because 0x001F is the same in 5-6-5 and 5-5-5.
    masks[0] = 0x7C00, masks[1] = 0x03E0;
    EXPECT_EQ(CheckTransformFormats(in.mt, swapped.mt, nullptr), S_OK);
    masks[0] = 0x001F, masks[2] = 0xF800;
    EXPECT_EQ(CheckTransformFormats(in.mt, swapped.mt, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    Type bits24 = good;
    bits24.As<VIDEOINFOHEADER2>()->bmiHeader.biBitCount = 24;
    EXPECT_EQ(CheckTransformFormats(in.mt, bits24.mt, nullptr), VFW_E_TYPE_NOT_ACCEPTED);

    // A wider stride through rcTarget; rcSource empty or the reference size.
    Type wide = Built(in.mt, Row(kSubtypeYUY2, kFormatVideoInfo2, MAKEFOURCC('Y', 'U', 'Y', '2')));
    // v points into the block of wide, so the edits add up and each check below sees the state
    // left by the ones before it.
    auto* v = wide.As<VIDEOINFOHEADER2>();
    v->bmiHeader.biWidth = 1024;
    // The built type came with rcSource filled in, so the empty case has to be set by hand.
    v->rcSource = RECT{0, 0, 0, 0};
    v->rcTarget = RECT{0, 0, 720, 480};
    EXPECT_EQ(CheckTransformFormats(in.mt, wide.mt, nullptr), S_OK);
    v->rcTarget = RECT{0, 0, 704, 480};
    EXPECT_EQ(CheckTransformFormats(in.mt, wide.mt, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    v->rcTarget = RECT{0, 0, 720, 480};
    v->rcSource = RECT{0, 0, 720, 480}; // the proposed type's own width is 1024
    EXPECT_EQ(CheckTransformFormats(in.mt, wide.mt, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    // ... but once connected the reference is the connected output's size.
    EXPECT_EQ(CheckTransformFormats(in.mt, wide.mt, &good.mt), S_OK);

    // Without a target rectangle the sizes must agree (height by magnitude).
    Type flipped = good;
    flipped.As<VIDEOINFOHEADER2>()->bmiHeader.biHeight = -480;
    flipped.As<VIDEOINFOHEADER2>()->rcSource = RECT{0, 0, 0, 0};
    EXPECT_EQ(CheckTransformFormats(in.mt, flipped.mt, nullptr), S_OK);
    // 704x480 is itself a valid size; it is refused because the input is 720x480 and no target
    // rectangle explains the difference.
    Type smaller = Built(Mpeg2Input(704, 480).mt, rgb565);
    EXPECT_EQ(CheckTransformFormats(in.mt, smaller.mt, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(MediaTypes, PictureHeaderNeedsTheWholeStructure) {
    Type in = Mpeg2Input(720, 480);
    Type out = Built(in.mt, Row(kSubtypeRGB565, kFormatVideoInfo, BI_BITFIELDS));
    EXPECT_EQ(GetBitmapHeader(out.mt).masks[0], 0xF800u);
    // VIDEOINFOHEADER takes 88 bytes and the masks 12, so 99 is one byte short of both together
    // while the bitmap header still fits. The block keeps all its bytes: cbFormat alone decides.
    out.mt.cbFormat = 99; // the masks no longer fit
    EXPECT_EQ(GetBitmapHeader(out.mt).masks[0], 0u);
    EXPECT_EQ(GetBitmapHeader(out.mt).bmi.biWidth, 720);
    out.mt.cbFormat = 87; // nor the bitmap header
    EXPECT_EQ(GetBitmapHeader(out.mt).bmi.biWidth, 0);
    // One byte less than the 112 of the VIDEOINFOHEADER2 that begins an MPEG2VIDEOINFO.
    in.mt.cbFormat = 111;
    EXPECT_EQ(GetBitmapHeader(in.mt).bmi.biWidth, 0);
    // The full size is restored first, so that the zero results below come from the format type
    // and not from the length.
    in.mt.cbFormat = static_cast<ULONG>(in.block.size());
    in.mt.formattype = kSubtypeYUY2; // not a video format
    EXPECT_EQ(GetBitmapHeader(in.mt).bmi.biWidth, 0);
    EXPECT_EQ(GetFrameDuration(in.mt), 0);

    // An extension needs five bytes from its first zero.
    const uint8_t five[] = {0, 0, 1, 0xB5, 0x14};
    // The high half of 0x14 is the extension's number, 1. With four bytes that number is out of
    // reach, and a search for 2 does not match it.
    EXPECT_EQ(FindExtension(five, five + 5, 1), five);
    EXPECT_EQ(FindExtension(five, five + 4, 1), nullptr);
    EXPECT_EQ(FindExtension(five, five + 5, 2), nullptr);
}

} // namespace
