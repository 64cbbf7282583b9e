// Still-picture encoder: exact streams for black pictures, decoding by ffmpeg
// (the reference decoder) of black and non-black pictures, refused settings
// and the output limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mviddec.h"
#include "stillenc.h"
#include "xlib.h"

namespace {

// Sets or clears the MMX bit for the lifetime of the object.
class CpuFeatures {
public:
    explicit CpuFeatures(bool mmx) : saved(CxSystemInfo.cpuFeatures) {
        CxSystemInfo.cpuFeatures = mmx ? (saved | kCpuMmx) : (saved & ~uint32_t(kCpuMmx));
    }
    ~CpuFeatures() { CxSystemInfo.cpuFeatures = saved; }

private:
    uint32_t saved;
};

// A picture in the engine's layout (pitch 768 / subsampling), its planes
// holding just the picture's lines, so that any read beyond them is caught.
struct Picture {
    int width, height, chromaFormat;
    int cx, cy; // chroma subsampling
    std::vector<uint8_t> plane[3];
    uint8_t* table[3];

    Picture(int w, int h, int cf) : width(w), height(h), chromaFormat(cf) {
        cx = cf == 3 ? 1 : 2;
        cy = cf == 1 ? 2 : 1;
        // Rows up to whole macroblocks (of a field pair), which the encoder reads.
        const int rows = (h + 31) / 32 * 32;
        plane[0].assign(size_t(kPictureStride) * rows, 16);
        plane[1].assign(size_t(Pitch(1)) * (rows / cy), 128);
        plane[2].assign(size_t(Pitch(1)) * (rows / cy), 128);
        for (int p = 0; p < 3; ++p)
            table[p] = plane[p].data();
    }
    int Pitch(int p) const { return p ? kPictureStride / cx : kPictureStride; }
    int Width(int p) const { return p ? (width + cx - 1) / cx : width; }
    int Height(int p) const { return p ? (height + cy - 1) / cy : height; }
    uint8_t& At(int p, int x, int y) { return plane[p][size_t(y) * Pitch(p) + x]; }

    PictureBuffer Buffer() const {
        return PictureBuffer{table, width, height, kPictureStride, chromaFormat, 1, 1, 0, 0, 1, 3};
    }
    // The planes as ffmpeg's rawvideo output lays them out.
    std::vector<uint8_t> Raw() const {
        std::vector<uint8_t> raw;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < Height(p); ++y) {
                const uint8_t* line = plane[p].data() + size_t(y) * Pitch(p);
                raw.insert(raw.end(), line, line + Width(p));
            }
        return raw;
    }
    void SetRaw(const std::vector<uint8_t>& raw) {
        size_t at = 0;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < Height(p); ++y)
                for (int x = 0; x < Width(p); ++x)
                    At(p, x, y) = raw.at(at++);
    }
};

// The decoder filter's settings.
EncoderSettings FilterSettings(int width, int height, int chromaFormat) {
    return EncoderSettings{1, width, height, 2, 5, 4, 8, 1, chromaFormat};
}

std::vector<uint8_t> Encode(const EncoderSettings& settings, const Picture& picture) {
    StillPictureEncoder encoder(settings);
    EXPECT_EQ(encoder.EncodePicture(picture.Buffer()), 1);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    encoder.GetOutput(&data, &size);
    return std::vector<uint8_t>(data, data + size);
}

const char* PixelFormat(int chromaFormat) {
    return chromaFormat == 1 ? "yuv420p" : chromaFormat == 2 ? "yuv422p" : "yuv444p";
}

std::filesystem::path TempPath(const std::string& suffix) {
    static std::mt19937 random(std::random_device{}());
    return std::filesystem::temp_directory_path() /
           ("stillenc_" + std::to_string(random()) + suffix);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs ffmpeg with the given input options and input, returning its raw
// planar output; fails the test on any diagnostic or a non-zero exit.
std::vector<uint8_t> RunFfmpeg(const std::string& input, int chromaFormat) {
    const auto out = TempPath(".yuv"), err = TempPath(".txt");
    const std::string command = "ffmpeg -nostdin -v error " + input +
                                " -frames:v 1 -f rawvideo -pix_fmt " + PixelFormat(chromaFormat) +
                                " -y \"" + out.string() + "\" 2> \"" + err.string() + "\"";
    const int status = std::system(command.c_str());
    const std::vector<uint8_t> raw = ReadFile(out), errors = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    EXPECT_EQ(status, 0) << command;
    EXPECT_EQ(std::string(errors.begin(), errors.end()), "") << command;
    return raw;
}

std::vector<uint8_t> DecodeWithFfmpeg(const std::vector<uint8_t>& stream, int chromaFormat) {
    const auto in = TempPath(".m2v");
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    std::vector<uint8_t> raw = RunFfmpeg("-f mpegvideo -i \"" + in.string() + "\"", chromaFormat);
    std::filesystem::remove(in);
    return raw;
}

// Decodes with the engine as the filter does at end of stream: the picture,
// then a black picture with the same settings, whose decode releases it (one
// anchor of delay). Returns the planes as ffmpeg's rawvideo lays them out.
std::vector<uint8_t> DecodeWithEngine(const std::vector<uint8_t>& stream,
                                      const EncoderSettings& settings) {
    const std::vector<uint8_t> flush =
        Encode(settings, Picture(settings.width, settings.height, settings.chroma_format));
    MpegVideoDecoder decoder(0, 0, 1);
    PictureBuffer out{};
    decoder.SetInput(stream.data(), uint32_t(stream.size()));
    EXPECT_TRUE(decoder.DecodePicture(out));
    decoder.SetInput(flush.data(), uint32_t(flush.size()));
    if (!decoder.DecodePicture(out)) {
        ADD_FAILURE() << "engine refused the flush picture";
        return {};
    }
    EXPECT_EQ(out.width, settings.width);
    EXPECT_EQ(out.height, settings.height);
    EXPECT_EQ(out.chroma_format, settings.chroma_format);
    Picture decoded(out.width, out.height, out.chroma_format);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < decoded.Height(p); ++y)
            for (int x = 0; x < decoded.Width(p); ++x)
                decoded.At(p, x, y) = out.planes[p][size_t(y) * decoded.Pitch(p) + x];
    return decoded.Raw();
}

// The 16 x 16 4:2:0 black picture with the filter's settings.
const uint8_t kBlack16x16[122] = {
    0x00, 0x00, 0x01, 0xb3, 0x01, 0x00, 0x10, 0x25, 0xff, 0xff, 0xff, 0xfa, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x01, 0xb5,
    0x14, 0x8a, 0x1f, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0xb8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x0f, 0xff, 0xf8, 0x00, 0x00, 0x01, 0xb5, 0x8f, 0xff, 0xff, 0x51, 0x80, 0x00,
    0x00, 0x01, 0x01, 0x0b, 0xff, 0x0f, 0xf4, 0xa5, 0x22, 0x20,
};

TEST(StillPictureEncoder, BlackPicturesAreExactAndDecodeToBlack) {
    struct Case {
        int width, height, chromaFormat;
        size_t size;
    };
    // Sizes that are not whole macroblocks (12 x 12, the 720 x 486 of 4:2:2
    // NTSC) are coded over whole macroblocks, so the flush picture of such a
    // stream exists too and pushes its last picture out.
    const Case cases[] = {{16, 16, 1, 122}, {16, 16, 2, 123}, {16, 16, 3, 125}, {32, 32, 1, 141},
                          {12, 12, 1, 122}, {720, 486, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " cf " << c.chromaFormat);
        const Picture black(c.width, c.height, c.chromaFormat);
        const EncoderSettings settings = FilterSettings(c.width, c.height, c.chromaFormat);
        std::vector<uint8_t> plain, mmx;
        {
            CpuFeatures features(false);
            plain = Encode(settings, black);
        }
        {
            CpuFeatures features(true);
            mmx = Encode(settings, black);
        }
        if (c.size) {
            EXPECT_EQ(plain.size(), c.size);
        }
        EXPECT_EQ(mmx, plain);
        if (c.width == 16 && c.height == 16 && c.chromaFormat == 1) {
            EXPECT_EQ(plain, std::vector<uint8_t>(kBlack16x16, kBlack16x16 + c.size));
        }
        EXPECT_EQ(DecodeWithFfmpeg(plain, c.chromaFormat), black.Raw());
        EXPECT_EQ(DecodeWithEngine(plain, settings), black.Raw());
    }
}

// Each encoding starts a new stream with all headers.
TEST(StillPictureEncoder, RepeatedEncodingsAreIdentical) {
    const Picture black(16, 16, 1);
    StillPictureEncoder encoder(FilterSettings(16, 16, 1));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(encoder.EncodePicture(black.Buffer()), 1);
        const uint8_t* data;
        uint32_t size;
        encoder.GetOutput(&data, &size);
        EXPECT_EQ(std::vector<uint8_t>(data, data + size),
                  std::vector<uint8_t>(kBlack16x16, kBlack16x16 + sizeof kBlack16x16));
    }
}

// Fills the picture with a smooth gradient plus noise (ranges kept clear of
// clipping so that only coding error is measured).
void GradientNoise(Picture& picture, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < picture.Height(p); ++y)
            for (int x = 0; x < picture.Width(p); ++x) {
                const int base =
                    p == 0 ? 40 + (x * 150) / picture.Width(p) + (y * 40) / picture.Height(p)
                           : 128 + (p == 1 ? 60 : -60) * (x + y) /
                                       (picture.Width(p) + picture.Height(p));
                picture.At(p, x, y) = uint8_t(std::min(255, std::max(0, base + noise(random))));
            }
}

// Alternating 0 and 255 blocks (largest DC differences) with one-sample
// stripes in every other one (levels far beyond the code tables).
void Extremes(Picture& picture, unsigned) {
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < picture.Height(p); ++y)
            for (int x = 0; x < picture.Width(p); ++x) {
                const int cell = (x / 8 + y / 8) % 4;
                const uint8_t v = cell == 0   ? 0
                                  : cell == 1 ? 255
                                  : cell == 2 ? (x & 1) * 255
                                              : (y & 1) * 255;
                picture.At(p, x, y) = v;
            }
}

// A frame of ffmpeg's test source.
void TestSource(Picture& picture, unsigned) {
    picture.SetRaw(RunFfmpeg("-f lavfi -i testsrc=size=" + std::to_string(picture.width) + "x" +
                                 std::to_string(picture.height) + ":rate=1",
                             picture.chromaFormat));
}

// PSNR over all three planes at least 50 dB, no sample off by more than 2.
void ExpectFaithful(const char* decoder, const std::vector<uint8_t>& decoded,
                    const std::vector<uint8_t>& original, unsigned bytes) {
    ASSERT_EQ(decoded.size(), original.size()) << decoder;
    double squares = 0;
    int worst = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const int d = std::abs(int(decoded[i]) - int(original[i]));
        squares += double(d) * d;
        worst = std::max(worst, d);
    }
    const double mse = squares / double(original.size());
    const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    std::printf("[ stillenc ] %-6s %6u bytes: PSNR %.2f dB, max error %d\n", decoder, bytes, psnr,
                worst);
    EXPECT_GE(psnr, 50.0) << decoder;
    EXPECT_LE(worst, 2) << decoder;
}

TEST(StillPictureEncoder, PicturesDecodeAtHighFidelity) {
    struct Case {
        const char* name;
        void (*fill)(Picture&, unsigned);
        int width, height, chromaFormat, progressive;
    };
    const Case cases[] = {
        {"testsrc", TestSource, 176, 144, 1, 1},
        {"testsrc", TestSource, 176, 144, 2, 1},
        {"testsrc", TestSource, 176, 144, 3, 1},
        {"gradient", GradientNoise, 64, 48, 1, 1},
        {"gradient", GradientNoise, 48, 64, 2, 1},
        {"gradient", GradientNoise, 80, 32, 3, 1},
        {"gradient interlaced", GradientNoise, 32, 64, 2, 0},
        {"extremes", Extremes, 64, 32, 1, 1},
        {"extremes", Extremes, 32, 32, 3, 1},
        // Beyond 2800 lines: slice_vertical_position_extension.
        {"gradient tall", GradientNoise, 16, 2816, 1, 1},
    };
    for (const Case& c : cases) {
        std::printf("[ stillenc ] %s %dx%d cf %d progressive %d\n", c.name, c.width, c.height,
                    c.chromaFormat, c.progressive);
        SCOPED_TRACE(testing::Message() << c.name << " " << c.width << "x" << c.height << " cf "
                                        << c.chromaFormat << " progressive " << c.progressive);
        Picture picture(c.width, c.height, c.chromaFormat);
        c.fill(picture, 1234u + unsigned(c.width));
        EncoderSettings settings = FilterSettings(c.width, c.height, c.chromaFormat);
        settings.progressive_sequence = c.progressive;
        std::vector<uint8_t> plain, mmx;
        {
            CpuFeatures features(false);
            plain = Encode(settings, picture);
        }
        {
            CpuFeatures features(true);
            mmx = Encode(settings, picture);
        }
        EXPECT_EQ(mmx, plain);

        const std::vector<uint8_t> original = picture.Raw();
        ExpectFaithful("ffmpeg", DecodeWithFfmpeg(plain, c.chromaFormat), original,
                       unsigned(plain.size()));
        if (c.height <= kMaxPictureHeight)
            ExpectFaithful("engine", DecodeWithEngine(plain, settings), original,
                           unsigned(plain.size()));
    }
}

TEST(StillPictureEncoder, RefusedSettingsWriteNothing) {
    struct Case {
        const char* what;
        EncoderSettings settings;
    };
    const Case cases[] = {
        {"format 2", {2, 16, 16, 2, 5, 4, 8, 1, 1}},
        {"width 4096", {1, 4096, 16, 2, 5, 4, 8, 1, 1}},
        {"height 4096", {1, 16, 4096, 2, 5, 4, 8, 1, 1}},
        {"width 0", {1, 0, 16, 2, 5, 4, 8, 1, 1}},
        {"negative height", {1, 16, -16, 2, 5, 4, 8, 1, 1}},
        {"progressive_sequence 2", {1, 16, 48, 2, 5, 4, 8, 2, 1}},
        {"chroma_format 4", {1, 16, 16, 2, 5, 4, 8, 1, 4}},
        {"chroma_format -1", {1, 16, 16, 2, 5, 4, 8, 1, -1}},
        {"wider than the luma pitch", {1, 784, 16, 2, 5, 4, 8, 1, 1}},
        {"taller than 14 bits", {1, 16, 16400, 2, 5, 4, 8, 1, 1}},
    };
    // Planes far smaller than most of these pictures: an encoder that
    // accepted one would read outside them.
    Picture planes(16, 16, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(CheckEncoderSettings(c.settings));
        StillPictureEncoder encoder(c.settings);
        EXPECT_FALSE(encoder.Configured());
        PictureBuffer buffer = planes.Buffer();
        buffer.width = c.settings.width;
        buffer.height = c.settings.height;
        buffer.chroma_format = c.settings.chroma_format;
        EXPECT_EQ(encoder.EncodePicture(buffer), 0);
        const uint8_t* data = nullptr;
        uint32_t size = 1;
        encoder.GetOutput(&data, &size);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_TRUE(CheckEncoderSettings({1, 16, 32, 2, 5, 4, 8, 0, 1}));
    EXPECT_TRUE(CheckEncoderSettings({1, 768, 2816, 2, 5, 4, 8, 1, 3}));
}

// A picture that does not match the configured one writes nothing, even
// after a stream was written; a matching one then works again.
TEST(StillPictureEncoder, MismatchedPictureWritesNothing) {
    const Picture black(16, 16, 1);
    StillPictureEncoder encoder(FilterSettings(16, 16, 1));
    ASSERT_TRUE(encoder.Configured());
    ASSERT_EQ(encoder.EncodePicture(black.Buffer()), 1);

    PictureBuffer otherFormat = black.Buffer();
    otherFormat.chroma_format = 2;
    PictureBuffer wider = black.Buffer();
    wider.width = 32;
    PictureBuffer noPlanes = black.Buffer();
    noPlanes.planes = nullptr;
    uint8_t* const missingCr[3] = {black.table[0], black.table[1], nullptr};
    PictureBuffer noCr = black.Buffer();
    noCr.planes = missingCr;
    for (const PictureBuffer& bad : {otherFormat, wider, noPlanes, noCr}) {
        EXPECT_EQ(encoder.EncodePicture(bad), 0);
        const uint8_t* data;
        uint32_t size = 1;
        encoder.GetOutput(&data, &size);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(encoder.EncodePicture(black.Buffer()), 1);
    const uint8_t* data;
    uint32_t size;
    encoder.GetOutput(&data, &size);
    EXPECT_EQ(size, sizeof kBlack16x16);
}

// Full-size 4:4:4 noise needs more than the 2 MiB buffer: end of data is
// thrown, and the same encoder then encodes a picture that fits.
TEST(StillPictureEncoder, OutputBeyondBufferThrowsEndOfData) {
    Picture picture(kMaxPictureWidth, kMaxPictureHeight, 3);
    std::mt19937 random(99);
    for (auto& plane : picture.plane)
        for (auto& v : plane)
            v = uint8_t(random());
    StillPictureEncoder encoder(FilterSettings(kMaxPictureWidth, kMaxPictureHeight, 3));
    try {
        encoder.EncodePicture(picture.Buffer());
        ADD_FAILURE() << "no exception";
    } catch (const CxException& e) {
        EXPECT_EQ(e.code, uint32_t(kCxErrEndOfData));
        EXPECT_EQ(e.flags, uint32_t(kCxQuietError));
    }

    const Picture black(kMaxPictureWidth, kMaxPictureHeight, 3);
    ASSERT_EQ(encoder.EncodePicture(black.Buffer()), 1);
    const uint8_t* data;
    uint32_t size;
    encoder.GetOutput(&data, &size);
    EXPECT_EQ(DecodeWithFfmpeg(std::vector<uint8_t>(data, data + size), 3), black.Raw());
}

} // namespace
