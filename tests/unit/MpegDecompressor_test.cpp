/*
 * Checks the result codes of the decoder and of the bridge in front of it, and the pixels the
 * decoder hands out for a small stream. The calls follow an order: Begin accepts a pair of
 * headers, ConfigureWithOffset adds a position, requests without output decode, and a request
 * without input writes the picture. Convert wraps that sequence, and the pixel tests compare its
 * buffers with one another rather than with stored images. LibraryRun starts the core library
 * before the tests and stops it after them.
 */
#include "MpegDecompressor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DecompressorBridge.h"
#include "stream_data.h"
#include "xlib.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');
constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');

// The engine and the converters need the core library started.
class LibraryRun : public ::testing::Environment {
    // A fatal failure in a global environment keeps gtest from running the tests, so they do not
    // fail one by one on a library that never started.
    void SetUp() override { ASSERT_EQ(CxLibraryStart(), 0u); }
    void TearDown() override { CxLibraryStop(); }
};
::testing::Environment* const kLibraryRun = ::testing::AddGlobalTestEnvironment(new LibraryRun);

BITMAPINFOHEADER Bmi(int32_t width, int32_t height, DWORD compression, WORD bits) {
    return TestBitmapHeader(width, height, compression, bits);
}
BITMAPINFOHEADER Input(int32_t width, int32_t height) {
    return Bmi(width, height, kQm2vFourcc, 24);
}

TEST(MpegDecompressor, QueryCodes) {
    MpegDecompressor d;
    struct Case {
        BITMAPINFOHEADER in, out;
        int32_t code;
    };
    BITMAPINFOHEADER bigHeader = Bmi(720, 576, kYuy2, 16);
    // One size field off the 40 bytes of a plain BITMAPINFOHEADER is enough for -7, a code apart
    // from the format errors.
    bigHeader.biSize = 44;
    BITMAPINFOHEADER twoPlanes = Bmi(720, 576, kYuy2, 16);
    twoPlanes.biPlanes = 2;
    BITMAPINFOHEADER palette = Bmi(720, 576, BI_RGB, 24);
    palette.biClrUsed = 16;
    // The engine itself refuses this code. DecompressorBridge::InputCopy replaces it with
    // kQm2vFourcc before the engine sees the header.
    BITMAPINFOHEADER mpg2 = Input(720, 576);
    mpg2.biCompression = MAKEFOURCC('M', 'P', 'G', '2');
    // Heights count by magnitude: -576 is large enough for a 576-line picture, while -480 gives
    // -201. The 570-line input also differs from its 576-line output, yet the code is -2, so a
    // refused input is reported ahead of any size comparison. Code -200 marks a known compression
    // with the wrong bit count, such as kYv12 with 16 bits, and an unknown compression gives -2.
    const Case cases[] = {
        {Input(720, 576), Bmi(720, 576, kYuy2, 16), 0},
        {Input(720, 576), Bmi(720, -576, BI_RGB, 32), 0},
        {Input(768, 576), Bmi(768, 576, kYv12, 12), 0},
        {Input(768, 592), Bmi(768, 592, kYuy2, 16), -2},
        {Input(720, 570), Bmi(720, 576, kYuy2, 16), -2},
        {mpg2, Bmi(720, 576, kYuy2, 16), -2},
        {Input(720, 576), Bmi(704, 576, kYuy2, 16), -201},
        {Input(720, 576), Bmi(720, -480, BI_RGB, 16), -201},
        {Input(720, 576), bigHeader, -7},
        {Input(720, 576), twoPlanes, -2},
        {Input(720, 576), Bmi(720, 576, kYv12, 16), -200},
        {Input(720, 576), Bmi(720, 576, BI_RGB, 8), -200},
        {Input(720, 576), Bmi(720, 576, BI_BITFIELDS, 24), -200},
        {Input(720, 576), Bmi(720, 576, kUyvy, 12), -200},
        {Input(720, 576), Bmi(720, 576, MAKEFOURCC('I', '4', '2', '0'), 12), -2},
        {Input(720, 576), palette, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        SCOPED_TRACE(c.out.biWidth);
        EXPECT_EQ(d.Query(&c.in, &c.out), c.code);
    }
    // A query may leave the output out to ask about the input alone. Begin refuses the same null
    // with -6.
    const BITMAPINFOHEADER in = Input(720, 576);
    EXPECT_EQ(d.Query(&in, nullptr), 0);
}

TEST(MpegDecompressor, RequestCodesAndOffset) {
    MpegDecompressor d;
    const BITMAPINFOHEADER in = Input(176, 144);
    const BITMAPINFOHEADER out = Bmi(1024, 144, kYuy2, 16);
    DecompressRequest r{kDecompressNoInput, &in, nullptr, &out, nullptr, 0};
    // The request also lacks an output buffer, which would give -6, so the check for a begun
    // decoder comes first.
    EXPECT_EQ(d.Decompress(&r, sizeof r), -10); // not begun
    EXPECT_EQ(d.Begin(&in, nullptr), -6);
    ASSERT_EQ(d.Begin(&in, &out), 0);
    // The buffer is still null here, so -7 shows that the size of the request is checked before
    // its contents.
    EXPECT_EQ(d.Decompress(&r, sizeof r - 1), -7);
    EXPECT_EQ(d.Decompress(nullptr, sizeof r), -6);
    EXPECT_EQ(d.Decompress(&r, sizeof r), -6); // output wanted, no buffer
    Bytes buffer(1024 * 144 * 2);
    r.outputData = buffer.data();
    EXPECT_EQ(d.Decompress(&r, sizeof r), -2); // nothing decoded yet
    const POINT point = {16, 8};
    EXPECT_EQ(d.ConfigureWithOffset(&in, &out, &point), 0);
    // The offset is in bytes from the start of the buffer: 8 rows of 1024 pixels plus 16 pixels
    // make 8208 pixels, and at 2 bytes each that is 16416.
    EXPECT_EQ(d.DestinationOffset(), 16416u);
    EXPECT_EQ(d.ConfigureWithOffset(&in, &out, nullptr), -6);
    d.End();
    // End brings back the not-begun code even though the request now has a valid buffer, but it
    // leaves the last offset in place.
    EXPECT_EQ(d.Decompress(&r, sizeof r), -10);
    EXPECT_EQ(d.DestinationOffset(), 16416u);
}

TEST(MpegDecompressor, DestinationFormats) {
    struct Case {
        DWORD compression;
        WORD bits;
        ColorFormat format;
    };
    // At 16 bits BI_RGB means 5-5-5 and BI_BITFIELDS means 5-6-5. The masks lie outside
    // BITMAPINFOHEADER, so this choice depends on OutputCopy having set the compression to match
    // them.
    const Case cases[] = {
        {BI_RGB, 16, CF_RGB555},       {BI_BITFIELDS, 16, CF_RGB565}, {BI_RGB, 24, CF_RGB24},
        {BI_RGB, 32, CF_RGB32},        {BI_BITFIELDS, 32, CF_RGB32},  {kYuy2, 16, CF_YUY2},
        {kUyvy, 16, CF_UYVY},          {kYv12, 12, CF_YV12},          {BI_RGB, 8, CF_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MpegDecompressor::DestinationFormat(Bmi(16, 16, c.compression, c.bits)),
                  c.format);
}

// The first I picture of m2v_prog_ipb (176 x 144), released by the decode of
// the P picture after it, written with the given output header.
Bytes Convert(const BITMAPINFOHEADER& out, const POINT& point = POINT{0, 0}) {
    const Bytes s = ReadTestStream("m2v_prog_ipb.m2v");
    // These two positions cut the stream into the pieces [0, p) and [p, b). The first piece keeps
    // everything ahead of the P picture, including the headers the decoder needs.
    const size_t p = NthPicture(s, 2, 0), b = NthPicture(s, 3, 0);
    BITMAPINFOHEADER in = Input(176, 144);
    MpegDecompressor d;
    EXPECT_EQ(d.Begin(&in, &out), 0);
    EXPECT_EQ(d.ConfigureWithOffset(&in, &out, &point), 0);
    const size_t units[3] = {0, p, b};
    for (int i = 0; i < 2; ++i) {
        // The request has no length field of its own here, so the byte count of each piece travels
        // in the input header that the request points to.
        in.biSizeImage = uint32_t(units[i + 1] - units[i]);
        DecompressRequest r{kDecompressNoOutput, &in, s.data() + units[i], &out, nullptr, 0};
        EXPECT_EQ(d.Decompress(&r, sizeof r), 0);
    }
    const uint32_t rows = uint32_t(out.biHeight < 0 ? -out.biHeight : out.biHeight);
    // The filler makes unwritten bytes visible to the offset test. The size follows the bit count,
    // so a 176 x 144 YV12 buffer gets 25344 * 12 / 8 = 38016 bytes.
    Bytes buffer(size_t(out.biWidth) * rows * out.biBitCount / 8, 0xEE);
    DecompressRequest r{kDecompressNoInput, &in, nullptr, &out, buffer.data(), 0};
    EXPECT_EQ(d.Decompress(&r, sizeof r), 0);
    return buffer;
}

TEST(MpegDecompressor, BottomUpRgbIsFlippedAndYuvNever) {
    for (const auto& [compression, bits] :
         {std::pair<DWORD, WORD>{BI_RGB, 24}, {BI_RGB, 16}, {BI_BITFIELDS, 32}}) {
        SCOPED_TRACE(bits);
        const Bytes down = Convert(Bmi(176, -144, compression, bits));
        const Bytes up = Convert(Bmi(176, 144, compression, bits));
        // Rows are 352, 528 or 704 bytes for 16, 24 and 32 bits. All are multiples of 4, so the
        // bitmap rows need no padding and can be compared back to back.
        const size_t row = 176u * bits / 8;
        for (size_t y = 0; y < 144; ++y)
            ASSERT_EQ(std::memcmp(&down[y * row], &up[(143 - y) * row], row), 0) << y;
    }
    for (const auto& [compression, bits] :
         {std::pair<DWORD, WORD>{kYuy2, 16}, {kUyvy, 16}, {kYv12, 12}})
        EXPECT_TRUE(Convert(Bmi(176, 144, compression, bits)) ==
                    Convert(Bmi(176, -144, compression, bits)));
    // 32-bit BI_BITFIELDS takes the BI_RGB converter.
    EXPECT_TRUE(Convert(Bmi(176, 144, BI_BITFIELDS, 32)) == Convert(Bmi(176, 144, BI_RGB, 32)));
}

TEST(MpegDecompressor, OffsetPicturesStayInsideTheBuffer) {
    // A 192-pixel-wide YUY2 buffer with the picture 16 pixels in, 8 down.
    const Bytes placed = Convert(Bmi(192, 160, kYuy2, 16), POINT{16, 8});
    const Bytes plain = Convert(Bmi(176, 144, kYuy2, 16));
    for (size_t y = 0; y < 144; ++y)
        ASSERT_EQ(std::memcmp(&placed[((y + 8) * 192 + 16) * 2], &plain[y * 176 * 2], 176 * 2), 0);
    EXPECT_EQ(placed[0], 0xEE);
    // Placed so that it would run past the buffer: nothing is written.
    BITMAPINFOHEADER out = Bmi(192, 160, kYuy2, 16);
    // Column 17 plus 176 pixels ends at 193, one past the 192-pixel row. In the next check row 17
    // plus 144 ends at 161 of 160 rows. Column 16 with row 16 ends exactly at 192 and 160 and is
    // accepted.
    EXPECT_FALSE(MpegDecompressor::PictureFitsOutput(out, 2 * (17 + 192 * 8), 176, 144));
    EXPECT_FALSE(MpegDecompressor::PictureFitsOutput(out, 2 * (16 + 192 * 17), 176, 144));
    EXPECT_TRUE(MpegDecompressor::PictureFitsOutput(out, 2 * (16 + 192 * 16), 176, 144));
    out = Bmi(176, 144, kYv12, 12);
    EXPECT_TRUE(MpegDecompressor::PictureFitsOutput(out, 0, 176, 144));
    // Eight bytes in plus 168 pixels would end exactly at the 176-pixel luma row, yet the answer
    // is no: fitting the luma row is not enough for planar output.
    EXPECT_FALSE(MpegDecompressor::PictureFitsOutput(out, 8, 168, 144));
}

TEST(DecompressorBridge, HeaderCopies) {
    VideoBitmapHeader in{};
    in.bmi = Bmi(720, 576, MAKEFOURCC('M', 'P', 'G', '2'), 0);
    in.bmi.biSizeImage = 12345;
    // The copy normalizes what the caller sent: the compression is replaced, the bit count of 0
    // becomes 24, and the image size is cleared, while the dimensions pass through.
    const BITMAPINFOHEADER i = DecompressorBridge::InputCopy(in);
    EXPECT_EQ(i.biCompression, kQm2vFourcc);
    EXPECT_EQ(i.biBitCount, 24);
    EXPECT_EQ(i.biPlanes, 1);
    EXPECT_EQ(i.biSizeImage, 0u);
    EXPECT_EQ(i.biWidth, 720);
    VideoBitmapHeader out{};
    out.bmi = Bmi(720, 576, BI_BITFIELDS, 16);
    out.masks[0] = 0x7C00;
    out.masks[1] = 0x03E0;
    out.masks[2] = 0x001F;
    // With 16 bits the masks decide. The 5-5-5 set is what BI_RGB already means at that depth, so
    // the copy says so, and the 5-6-5 set stays BI_BITFIELDS.
    EXPECT_EQ(DecompressorBridge::OutputCopy(out).biCompression, BI_RGB); // 5-5-5
    out.masks[0] = 0xF800;
    out.masks[1] = 0x07E0;
    EXPECT_EQ(DecompressorBridge::OutputCopy(out).biCompression, BI_BITFIELDS); // 5-6-5
    out.bmi.biBitCount = 32;
    // The same 5-5-5 masks at 32 bits must not trigger the rewrite, which is tied to the 16-bit
    // depth.
    out.masks[0] = 0x7C00;
    out.masks[1] = 0x03E0;
    EXPECT_EQ(DecompressorBridge::OutputCopy(out).biCompression, BI_BITFIELDS);
    // Refused pairs fail the begin; a configure always succeeds.
    DecompressorBridge bridge;
    VideoBitmapHeader big = in;
    big.bmi.biWidth = 800;
    EXPECT_EQ(bridge.Begin(big, out), E_FAIL);
    EXPECT_EQ(bridge.Configure(big, out, RECT{0, 0, 0, 0}), S_OK);
    // The bridge returns S_OK although nothing was begun. The engine's own code, -10, is kept for
    // LastResult, so a caller must look there to notice.
    EXPECT_EQ(bridge.Decompress(nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(bridge.LastResult(), -10);
}

} // namespace
