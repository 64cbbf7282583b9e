#include "decode_mode.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "CodedPictureQueue.h"
#include "colorfmt.h"
#include "mviddec.h"
#include "stillenc.h"
#include "stream_file.h"
#include "startcode.h"
#include "xmalloc.h"

namespace {

struct RawFormat {
    const char* name;
    ColorFormat format;
    uint32_t bytesPerPixel; // YV12: luma bytes per pixel
};

const RawFormat kRawFormats[] = {
    {"yuy2", CF_YUY2, 2},     {"uyvy", CF_UYVY, 2},     {"yv12", CF_YV12, 1},
    {"rgb555", CF_RGB555, 2}, {"rgb565", CF_RGB565, 2}, {"rgb24", CF_RGB24, 3},
    {"rgb32", CF_RGB32, 4},
};

const RawFormat* FindRawFormat(const std::string& name) {
    for (const RawFormat& f : kRawFormats)
        if (name == f.name)
            return &f;
    return nullptr;
}

bool IsRgb(ColorFormat f) { return (f & 0xC000) == 0x8000; }

ColorFormat SourceFormat(int32_t chromaFormat) {
    return chromaFormat == 3 ? CF_YUV444 : chromaFormat == 2 ? CF_YUV422 : CF_YUV420;
}

// Pieces of varying size, so that units are cut across sample boundaries as
// they are in a media graph.
const uint32_t kPieceSizes[] = {4096, 1, 777, 65536, 13, 2000, 188, 30000};

// Picture size and chroma format from the sequence header (and its
// extension) at the start of the first piece, as the filter reads them from
// its first sample; zeros when the piece does not begin with one.
struct SequenceInfo {
    int32_t width = 0, height = 0, chromaFormat = 1;
};

SequenceInfo ParseSequenceInfo(const uint8_t* data, size_t length) {
    SequenceInfo info;
    const uint8_t* end = data + length;
    const uint8_t* p = FindStartCode(data, end);
    if (!p || p[3] != 0xB3 || end - p < 8)
        return info;
    info.width = (p[4] << 4) | (p[5] >> 4);
    info.height = ((p[5] & 15) << 8) | p[6];
    for (const uint8_t* q = FindStartCode(p + 3, end); q; q = FindStartCode(q + 3, end)) {
        if (q[3] != 0xB5)
            break;
        if (end - q >= 7 && (q[4] >> 4) == 1) { // sequence extension
            info.chromaFormat = (q[5] >> 1) & 3;
            info.width |= (((q[5] & 1) << 1) | (q[6] >> 7)) << 12;
            info.height |= ((q[6] >> 5) & 3) << 12;
            break;
        }
    }
    return info;
}

constexpr uint32_t kInitialQueue = 65536;
constexpr uint32_t kMaxQueue = 2097152;

class Decoder {
public:
    explicit Decoder(const DecodeOptions& o) : options(o), queue(kInitialQueue) {}
    int Run();

private:
    void Feed(const uint8_t* data, size_t length);
    void Drain();
    void Deliver(const PictureBuffer& picture);
    bool WriteY4m(const PictureBuffer& picture);
    bool WriteRaw(const PictureBuffer& picture, const RawFormat& raw);
    bool WritePpm(const PictureBuffer& picture);
    void Convert(const PictureBuffer& picture, ColorFormat to, uint8_t* dst, int32_t dstStride);
    bool MakeFlushPicture(std::vector<uint8_t>& coded);

    const DecodeOptions& options;
    std::unique_ptr<MpegVideoDecoder> engine;
    CodedPictureQueue queue;
    FILE* out = nullptr;
    bool wroteHeader = false;
    bool failedWrite = false;
    std::vector<uint8_t> frame;
    bool synced = false, skipLeadingB = false;
    int held = 1; // the first decode releases the engine's initial black frame
    uint32_t decoded = 0, failed = 0, dropped = 0, written = 0, discarded = 0;
    SequenceInfo sequence;
    int32_t firstWidth = 0, firstHeight = 0, firstChroma = 0;
    bool sizeChanged = false;
};

void Decoder::Feed(const uint8_t* data, size_t length) {
    while (length) {
        const uint32_t n = static_cast<uint32_t>(length < 0x7FFFFFFF ? length : 0x7FFFFFFF);
        const uint32_t taken = queue.Append(data, n);
        if (taken == 0) {
            if (queue.Capacity() < kMaxQueue) {
                const uint32_t grown = queue.Capacity() + queue.Capacity() / 2;
                queue.Resize(grown < kMaxQueue ? grown : kMaxQueue);
            } else {
                // A unit that never completes (no picture start code) must not
                // stall the stream: drop what is held and search afresh.
                queue.Clear();
                ++discarded;
            }
            continue;
        }
        data += taken;
        length -= taken;
        Drain();
    }
}

void Decoder::Drain() {
    const uint8_t* start;
    uint32_t length, type;
    while (queue.GetUnit(&start, &length, &type)) {
        // Sync rule: start at an I picture, then drop the B pictures right
        // after it, which would need the picture before it.
        bool drop = false;
        if (!synced) {
            if (type == 1)
                synced = skipLeadingB = true;
            else
                drop = true;
        } else if (skipLeadingB) {
            if (type == 3)
                drop = true;
            else
                skipLeadingB = false;
        }
        if (drop) {
            ++dropped;
            queue.Consume(length);
            continue;
        }
        engine->SetInput(start, length);
        PictureBuffer picture{};
        const bool ok = engine->DecodePicture(picture);
        queue.Consume(length);
        if (ok) {
            ++decoded;
        } else {
            ++failed;
        }
        if (held > 0) {
            --held;
            continue;
        }
        if (ok && picture.planes)
            Deliver(picture);
    }
}

void Decoder::Convert(const PictureBuffer& picture, ColorFormat to, uint8_t* dst,
                      int32_t dstStride) {
    ColorConvertParams p{};
    p.srcFormat = SourceFormat(picture.chroma_format);
    p.srcPlanes[0] = picture.planes[0];
    p.srcPlanes[1] = picture.planes[1];
    p.srcPlanes[2] = picture.planes[2];
    p.dstFormat = to;
    p.dstPlanes[0] = dst;
    p.width = static_cast<uint32_t>(picture.width);
    p.height = static_cast<uint32_t>(picture.height);
    p.srcStride = picture.stride;
    p.dstStride = dstStride;
    CxColorConverter* converter = p.CreateConverter();
    converter->Convert(p);
    converter->Release();
}

bool Decoder::WriteY4m(const PictureBuffer& picture) {
    const SequenceHeader& seq = engine->seq;
    const int sx = picture.chroma_format == 3 ? 1 : 2;
    const int sy = picture.chroma_format == 1 ? 2 : 1;
    if (!wroteHeader) {
        // The exact frame rate; 25 fps times the extension for a reserved code.
        const bool known = seq.frameRateNumerator != 0;
        const long num =
            known ? long(seq.frameRateNumerator) : 25L * (seq.frame_rate_extension_n + 1);
        const long den =
            known ? long(seq.frameRateDenominator) : long(seq.frame_rate_extension_d + 1);
        const char interlace =
            picture.progressive_sequence ? 'p' : picture.top_field_first ? 't' : 'b';
        const char* chroma = picture.chroma_format == 3   ? "444"
                             : picture.chroma_format == 2 ? "422"
                             : engine->isMpeg2            ? "420mpeg2"
                                                          : "420jpeg";
        std::fprintf(out, "YUV4MPEG2 W%d H%d F%ld:%ld I%c A0:0 C%s\n", picture.width,
                     picture.height, num, den, interlace, chroma);
        wroteHeader = true;
    }
    std::fputs("FRAME\n", out);
    const int cw = (picture.width + sx - 1) / sx, ch = (picture.height + sy - 1) / sy;
    const int cstride = picture.stride / sx;
    bool ok = true;
    for (int y = 0; y < picture.height; ++y)
        ok &= std::fwrite(picture.planes[0] + y * picture.stride, 1, picture.width, out) ==
              size_t(picture.width);
    for (int c = 1; c <= 2; ++c)
        for (int y = 0; y < ch; ++y)
            ok &= std::fwrite(picture.planes[c] + y * cstride, 1, cw, out) == size_t(cw);
    return ok;
}

bool Decoder::WriteRaw(const PictureBuffer& picture, const RawFormat& raw) {
    const uint32_t w = static_cast<uint32_t>(picture.width);
    const uint32_t h = static_cast<uint32_t>(picture.height);
    const size_t bytes = raw.format == CF_YV12 ? size_t(w) * h + 2 * (size_t(w) * h / 4)
                                               : size_t(w) * h * raw.bytesPerPixel;
    frame.assign(bytes, 0);
    const int32_t stride = static_cast<int32_t>(w * raw.bytesPerPixel);
    Convert(picture, raw.format, frame.data(), stride);
    if (options.bottomUp && IsRgb(raw.format))
        FlipRowsInPlace(frame.data(), w * raw.bytesPerPixel, h, stride);
    return std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
}

bool Decoder::WritePpm(const PictureBuffer& picture) {
    const uint32_t w = static_cast<uint32_t>(picture.width);
    const uint32_t h = static_cast<uint32_t>(picture.height);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    Convert(picture, CF_RGB24, rgb.data(), static_cast<int32_t>(w * 3));
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]); // B G R -> R G B
    const std::string path = options.ppmOutput.empty()
                                 ? "picture" + std::to_string(options.ppmPicture) + ".ppm"
                                 : options.ppmOutput;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    if (std::fclose(f) != 0 || !ok)
        return false;
    std::fprintf(stderr, "lmdecode: picture %d written to %s\n", options.ppmPicture, path.c_str());
    return true;
}

void Decoder::Deliver(const PictureBuffer& picture) {
    // One output holds one picture size: a stream that changes size is
    // written up to the change.
    if (written == 0) {
        firstWidth = picture.width;
        firstHeight = picture.height;
        firstChroma = picture.chroma_format;
    } else if (picture.width != firstWidth || picture.height != firstHeight ||
               picture.chroma_format != firstChroma) {
        if (!sizeChanged)
            std::fprintf(stderr,
                         "lmdecode: picture %u changes the size to %dx%d; the output holds "
                         "%dx%d pictures only, later pictures are not written\n",
                         written, picture.width, picture.height, firstWidth, firstHeight);
        sizeChanged = true;
    }
    if (sizeChanged)
        return;
    if (out && !failedWrite) {
        const RawFormat* raw = FindRawFormat(options.format);
        if (!(raw ? WriteRaw(picture, *raw) : WriteY4m(picture)))
            failedWrite = true;
    }
    if (static_cast<int>(written) == options.ppmPicture && !WritePpm(picture))
        failedWrite = true;
    ++written;
}

// The black intra picture of the stream's size and chroma format that pushes
// the last anchor out of the engine, as the filter feeds it at end of stream.
// Its size is that of the sequence in force (a stream may change size), or,
// before any picture was decoded, that of the first sequence header.
bool Decoder::MakeFlushPicture(std::vector<uint8_t>& coded) {
    int32_t w = sequence.width, h = sequence.height, chroma = sequence.chromaFormat;
    if (decoded) {
        w = engine->seq.horizontal_size;
        h = engine->seq.vertical_size;
        chroma = engine->seq.chroma_format;
    }
    // Nothing to push out of a store that cannot hold such pictures.
    if (w <= 0 || h <= 0 || w > kMaxPictureWidth || h > kMaxPictureHeight)
        return false;
    CxAlignedBuffer planes[3];
    uint8_t* table[3];
    for (int i = 0; i < 3; ++i) {
        planes[i].Allocate(kPictureStride * kMaxPictureHeight, 16);
        std::memset(planes[i].Data(), i ? 0x80 : 0x10, kPictureStride * kMaxPictureHeight);
        table[i] = planes[i].Data();
    }
    EncoderSettings settings{1, w, h, 2, 5, 4, 8, 1, chroma};
    StillPictureEncoder encoder(settings);
    PictureBuffer black{table, w, h, kPictureStride, chroma, 1, 1, 0, 0, 1, 3};
    if (!encoder.EncodePicture(black))
        return false;
    const uint8_t* data;
    uint32_t size;
    encoder.GetOutput(&data, &size);
    coded.assign(data, data + size);
    return true;
}

int Decoder::Run() {
    std::vector<uint8_t> stream;
    std::string error;
    if (!ReadStreamFile(options.input, stream, error)) {
        std::fprintf(stderr, "lmdecode: %s\n", error.c_str());
        return 1;
    }
    if (!options.output.empty()) {
        out = std::fopen(options.output.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "lmdecode: cannot write %s\n", options.output.c_str());
            return 1;
        }
    }
    const auto begin = std::chrono::steady_clock::now();
    engine.reset(new MpegVideoDecoder(0, 0, 1));
    if (!engine) {
        std::fprintf(stderr, "lmdecode: not enough memory for the decoder\n");
        return 1;
    }

    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t piece = kPieceSizes[i % (sizeof kPieceSizes / sizeof kPieceSizes[0])];
        const size_t n = piece < stream.size() - at ? piece : stream.size() - at;
        if (i == 0)
            sequence = ParseSequenceInfo(stream.data(), n);
        Feed(stream.data() + at, n);
        at += n;
    }
    std::vector<uint8_t> flush;
    if (MakeFlushPicture(flush))
        Feed(flush.data(), flush.size());
    queue.SetEndOfData();
    Drain();

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (out && std::fclose(out) != 0)
        failedWrite = true;
    // The flush picture is decoded too but is not part of the stream.
    const uint32_t streamDecoded = decoded - (flush.empty() ? 0 : 1);
    std::fprintf(stderr,
                 "lmdecode: %u pictures decoded, %u failed, %u dropped by the sync rule, "
                 "%u written, %.3f s\n",
                 streamDecoded, failed, dropped, written, seconds);
    if (discarded)
        std::fprintf(stderr, "lmdecode: %u oversized units discarded\n", discarded);
    if (failedWrite) {
        std::fprintf(stderr, "lmdecode: writing the output failed\n");
        return 1;
    }
    if (streamDecoded == 0) {
        const SequenceHeader& seq = engine->seq;
        if (dropped && !failed)
            std::fprintf(stderr, "lmdecode: %s: no I picture found (%u pictures dropped)\n",
                         options.input.c_str(), dropped);
        else if (!seq.mpegVersionKnown)
            std::fprintf(stderr, "lmdecode: %s: no sequence header found\n",
                         options.input.c_str());
        else if (seq.horizontal_size > kMaxPictureWidth || seq.vertical_size > kMaxPictureHeight)
            std::fprintf(stderr, "lmdecode: %s: picture size %dx%d exceeds %dx%d\n",
                         options.input.c_str(), seq.horizontal_size, seq.vertical_size,
                         kMaxPictureWidth, kMaxPictureHeight);
        else
            std::fprintf(stderr, "lmdecode: %s: no picture could be decoded\n",
                         options.input.c_str());
        return 1;
    }
    return 0;
}

} // namespace

bool IsDecodeFormat(const std::string& name) { return name == "y4m" || FindRawFormat(name); }

int RunDecodeMode(const DecodeOptions& options) {
    if (CxLibraryStart() != 0) {
        std::fprintf(stderr, "lmdecode: the core library did not start\n");
        return 1;
    }
    if (options.plainOnly)
        CxSystemInfo.cpuFeatures &= ~kCpuMmx;
    int status = 1;
    try {
        Decoder decoder(options);
        status = decoder.Run();
    } catch (const CxException& e) {
        std::fprintf(stderr, "lmdecode: failed with error 0x%08X\n", e.code);
    }
    CxLibraryStop();
    return status;
}
