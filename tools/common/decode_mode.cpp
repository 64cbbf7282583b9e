#include "decode_mode.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "DecodeContext.h"
#include "colorfmt.h"
#include "mviddec.h"
#include "stream_io.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RawFormat {
    const char* name;
    ColorFormat format;
    uint32_t bytesPerPixel; // YV12: luma bytes per pixel
    DWORD compression;      // of the decompressor's output header
    WORD bits;
};

const RawFormat kRawFormats[] = {
    {"yuy2", CF_YUY2, 2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16},
    {"uyvy", CF_UYVY, 2, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16},
    {"yv12", CF_YV12, 1, MAKEFOURCC('Y', 'V', '1', '2'), 12},
    {"rgb555", CF_RGB555, 2, BI_RGB, 16},
    {"rgb565", CF_RGB565, 2, BI_BITFIELDS, 16},
    {"rgb24", CF_RGB24, 3, BI_RGB, 24},
    {"rgb32", CF_RGB32, 4, BI_RGB, 32},
};

const RawFormat* FindRawFormat(const std::string& name) {
    for (const RawFormat& f : kRawFormats)
        if (name == f.name)
            return &f;
    return nullptr;
}

bool IsRgb(ColorFormat f) {
    return (f & 0xC000) == 0x8000;
}

ColorFormat SourceFormat(int32_t chromaFormat) {
    return chromaFormat == 3 ? CF_YUV444 : chromaFormat == 2 ? CF_YUV422 : CF_YUV420;
}

// Pieces of varying size, so that units are cut across sample boundaries as
// they are in a media graph.
const uint32_t kPieceSizes[] = {4096, 1, 777, 65536, 13, 2000, 188, 30000};
constexpr uint32_t kLargestPiece = 65536;

constexpr uint32_t kInitialQueue = 65536;

class Decoder {
public:
    explicit Decoder(const DecodeOptions& o)
        : options(o), raw(FindRawFormat(o.format)), context(kInitialQueue, 0, 0) {}
    int Run();

private:
    bool BeginDecompressor(int32_t width, int32_t height);
    bool Feed(const uint8_t* data, uint32_t length);
    void Process();
    void Deliver();
    bool WriteY4m(const PictureBuffer& picture);
    bool WriteRaw(const PictureBuffer& picture);
    bool WritePpm(const PictureBuffer& picture);
    void Progress(bool final);
    bool Stopped() const { return out.Failed() || failedPpm; }

    const DecodeOptions& options;
    const RawFormat* raw; // null: YUV4MPEG2
    DecodeContext context;
    StreamInput in;
    StreamOutput out;
    bool writing = false;
    bool wroteHeader = false;
    bool failedPpm = false;
    bool begun = false;
    // The decompressor's output: outWidth x outHeight pixels of the raw
    // format (or of YV12 for YUV4MPEG2, never converted), and the picture
    // as written, width x height pixels back to back.
    int32_t outWidth = 0, outHeight = 0;
    std::vector<uint8_t> converted, packed;
    uint32_t written = 0;
    SequenceInfo sequence{};
    int32_t firstWidth = 0, firstHeight = 0, firstChroma = 0;
    bool sizeChanged = false;
    Clock::time_point started, lastProgress;
    bool progress = false;
    size_t progressWidth = 0;
};

// The decompressor takes whole macroblocks: the first sequence header's size
// rounded up, or the largest picture when the stream does not begin with one.
bool Decoder::BeginDecompressor(int32_t width, int32_t height) {
    VideoBitmapHeader inHeader{}, outHeader{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || width <= 0 || height <= 0 || width > kMaxPictureWidth ||
            height > kMaxPictureHeight) {
            width = kMaxPictureWidth;
            height = kMaxPictureHeight;
        }
        outWidth = (width + 15) & ~15;
        outHeight = (height + 15) & ~15;
        inHeader.bmi.biSize = 40;
        inHeader.bmi.biWidth = outWidth;
        inHeader.bmi.biHeight = outHeight;
        outHeader.bmi = inHeader.bmi;
        outHeader.bmi.biPlanes = 1;
        outHeader.bmi.biCompression = raw ? raw->compression : MAKEFOURCC('Y', 'V', '1', '2');
        outHeader.bmi.biBitCount = raw ? raw->bits : 12;
        // RGB with a positive height is stored bottom-up; YUV never is.
        if (raw && IsRgb(raw->format) && !options.bottomUp)
            outHeader.bmi.biHeight = -outHeight;
        if (raw && raw->format == CF_RGB565) {
            outHeader.masks[0] = 0xF800;
            outHeader.masks[1] = 0x07E0;
            outHeader.masks[2] = 0x001F;
        }
        if (context.Begin(inHeader, outHeader) == S_OK &&
            context.Configure(inHeader, outHeader, RECT{0, 0, outWidth, outHeight}) == S_OK)
            break;
        if (attempt == 1)
            return false;
    }
    if (raw) {
        const size_t pixels = size_t(outWidth) * outHeight;
        converted.assign(raw->format == CF_YV12 ? pixels + pixels / 2 : pixels * raw->bytesPerPixel,
                         0);
    }
    return true;
}

bool Decoder::WriteY4m(const PictureBuffer& picture) {
    // The sequence the picture was decoded under, not the flush picture's.
    const FrameSequence& seq = context.Engine()->OutputSequence();
    const int sx = picture.chroma_format == 3 ? 1 : 2;
    const int sy = picture.chroma_format == 1 ? 2 : 1;
    if (!wroteHeader) {
        // The exact frame rate; 25 fps times the extension for a reserved code.
        const bool known = seq.frameRateNumerator != 0;
        const long num =
            known ? long(seq.frameRateNumerator) : 25L * (seq.frame_rate_extension_n + 1);
        const long den =
            known ? long(seq.frameRateDenominator) : long(seq.frame_rate_extension_d + 1);
        // A frame coded as fields comes first with the field coded first.
        const bool topFirst =
            picture.picture_structure == kTopField ||
            (picture.picture_structure != kBottomField && picture.top_field_first);
        const char interlace = picture.progressive_sequence ? 'p' : topFirst ? 't' : 'b';
        const char* chroma = picture.chroma_format == 3   ? "444"
                             : picture.chroma_format == 2 ? "422"
                             : seq.isMpeg2                ? "420mpeg2"
                                                          : "420jpeg";
        out.Printf("YUV4MPEG2 W%d H%d F%ld:%ld I%c A0:0 C%s\n", picture.width, picture.height, num,
                   den, interlace, chroma);
        wroteHeader = true;
    }
    // One picture goes out in one piece, so that a failed write never leaves
    // a picture cut short without the error being reported.
    const int cw = (picture.width + sx - 1) / sx, ch = (picture.height + sy - 1) / sy;
    const int cstride = picture.stride / sx;
    packed.resize(6 + size_t(picture.width) * picture.height + 2 * size_t(cw) * ch);
    uint8_t* p = packed.data();
    std::memcpy(p, "FRAME\n", 6);
    p += 6;
    for (int y = 0; y < picture.height; ++y, p += picture.width)
        std::memcpy(p, picture.planes[0] + y * picture.stride, size_t(picture.width));
    for (int c = 1; c <= 2; ++c)
        for (int y = 0; y < ch; ++y, p += cw)
            std::memcpy(p, picture.planes[c] + y * cstride, size_t(cw));
    return out.Write(packed.data(), packed.size());
}

// The decompressor writes the picture at the stride of its output header;
// the output holds exactly width x height pixels.
bool Decoder::WriteRaw(const PictureBuffer& picture) {
    const uint32_t w = uint32_t(picture.width), h = uint32_t(picture.height);
    const uint32_t bpp = raw->bytesPerPixel;
    const size_t bytes =
        raw->format == CF_YV12 ? size_t(w) * h + 2 * (size_t(w) * h / 4) : size_t(w) * h * bpp;
    // Odd sizes leave the last line or column unconverted; it reads as 0.
    if ((w | h) & 1)
        std::memset(converted.data(), 0, converted.size());
    if (context.DecodeNext(converted.data()) != S_OK)
        return true; // nothing to write for this picture
    const uint32_t stride = uint32_t(outWidth) * bpp;
    if (stride == w * bpp)
        return out.Write(converted.data(), bytes);
    packed.assign(bytes, 0);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&packed[size_t(y) * w * bpp], &converted[size_t(y) * stride], w * bpp);
    if (raw->format == CF_YV12 && w >= 2) {
        // Cr after the luma, Cb a quarter of the luma later, at half stride.
        const size_t srcLuma = size_t(h) * stride, dstLuma = size_t(h) * w;
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* src = &converted[srcLuma + plane * (srcLuma / 4)];
            uint8_t* dst = &packed[dstLuma + plane * (dstLuma / 4)];
            for (uint32_t y = 0; y < h / 2; ++y)
                std::memcpy(dst + size_t(y) * (w / 2), src + size_t(y) * (stride / 2), w / 2);
        }
    }
    return out.Write(packed.data(), packed.size());
}

bool Decoder::WritePpm(const PictureBuffer& picture) {
    const uint32_t w = uint32_t(picture.width), h = uint32_t(picture.height);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    ColorConvertParams p{};
    p.srcFormat = SourceFormat(picture.chroma_format);
    p.srcPlanes[0] = picture.planes[0];
    p.srcPlanes[1] = picture.planes[1];
    p.srcPlanes[2] = picture.planes[2];
    p.dstFormat = CF_RGB24;
    p.dstPlanes[0] = rgb.data();
    p.width = w;
    p.height = h;
    p.srcStride = picture.stride;
    p.dstStride = int32_t(w * 3);
    CxColorConverter* converter = p.CreateConverter();
    converter->Convert(p);
    converter->Release();
    for (size_t i = 0; i < rgb.size(); i += 3)
        std::swap(rgb[i], rgb[i + 2]); // B G R -> R G B
    const std::string path = options.ppmOutput.empty()
                                 ? "picture" + std::to_string(options.ppmPicture) + ".ppm"
                                 : options.ppmOutput;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "lmdecode: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "lmdecode: writing %s failed\n", path.c_str());
        return false;
    }
    std::fprintf(stderr, "lmdecode: picture %d written to %s\n", options.ppmPicture, path.c_str());
    return true;
}

// The picture the last decode released, as the filter delivers it.
void Decoder::Deliver() {
    const PictureBuffer* picture = context.ReleasedPicture();
    if (!picture)
        return; // the decode failed: nothing to deliver
    // One output holds one picture size: a stream that changes size is
    // written up to the change.
    if (written == 0) {
        firstWidth = picture->width;
        firstHeight = picture->height;
        firstChroma = picture->chroma_format;
    } else if (picture->width != firstWidth || picture->height != firstHeight ||
               picture->chroma_format != firstChroma) {
        if (!sizeChanged)
            std::fprintf(stderr,
                         "lmdecode: picture %u changes the size to %dx%d; the output holds "
                         "%dx%d pictures only, later pictures are not written\n",
                         written, picture->width, picture->height, firstWidth, firstHeight);
        sizeChanged = true;
    }
    if (!sizeChanged && raw && (picture->width > outWidth || picture->height > outHeight)) {
        std::fprintf(stderr,
                     "lmdecode: picture %u is %dx%d, larger than the %dx%d of the stream's first "
                     "sequence header; it and later pictures are not written\n",
                     written, picture->width, picture->height, outWidth, outHeight);
        sizeChanged = true;
    }
    if (sizeChanged)
        return;
    if (writing && !(raw ? WriteRaw(*picture) : WriteY4m(*picture)))
        return; // the output failed: the decode stops
    if (static_cast<int>(written) == options.ppmPicture && !WritePpm(*picture))
        failedPpm = true;
    ++written;
}

void Decoder::Process() {
    uint32_t type;
    int64_t timeStamp;
    bool held, discontinuity;
    while (!Stopped() && context.NextPicture(&type, &timeStamp, &held, &discontinuity)) {
        context.DecodeNext(nullptr);
        if (!held)
            Deliver();
    }
}

// False when the decode must stop (the output failed).
bool Decoder::Feed(const uint8_t* data, uint32_t length) {
    while (length && !Stopped()) {
        const uint32_t taken = context.Append(data, length);
        data += taken;
        length -= taken;
        Process();
    }
    Progress(false);
    return !Stopped();
}

void Decoder::Progress(bool final) {
    if (!progress)
        return;
    const Clock::time_point now = Clock::now();
    if (!final && now - lastProgress < std::chrono::milliseconds(250))
        return;
    lastProgress = now;
    char line[160];
    if (final) {
        // Clear the line for the summary.
        std::snprintf(line, sizeof line, "\r%*s\r", int(progressWidth), "");
    } else {
        const double seconds = std::chrono::duration<double>(now - started).count();
        const DecodeContext::Counters c = context.GetCounters();
        int n = std::snprintf(line, sizeof line, "\rlmdecode: %u pictures, %.1f pictures/s, ",
                              c.decoded, seconds > 0 ? c.decoded / seconds : 0.0);
        const double mb = in.BytesRead() / 1048576.0;
        if (in.TotalBytes() > 0)
            n += std::snprintf(line + n, sizeof line - n, "%.1f of %.1f MB (%.0f%%)", mb,
                               in.TotalBytes() / 1048576.0,
                               100.0 * double(in.BytesRead()) / double(in.TotalBytes()));
        else
            n += std::snprintf(line + n, sizeof line - n, "%.1f MB read", mb);
        if (size_t(n) > progressWidth)
            progressWidth = size_t(n);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
}

int Decoder::Run() {
    if (!in.Open(options.input)) {
        std::fprintf(stderr, "lmdecode: cannot open %s: %s\n", options.input.c_str(),
                     in.Error().c_str());
        return 1;
    }
    if (!options.output.empty()) {
        if (!out.Open(options.output)) {
            std::fprintf(stderr, "lmdecode: cannot write %s: %s\n", options.output.c_str(),
                         out.Error().c_str());
            return 1;
        }
        writing = true;
    }
    progress = !options.quiet && StandardErrorIsTerminal();
    started = Clock::now();
    lastProgress = started - std::chrono::seconds(1); // the first piece shows the line

    std::vector<uint8_t> piece(kLargestPiece);
    for (size_t i = 0;; ++i) {
        const size_t want = kPieceSizes[i % (sizeof kPieceSizes / sizeof kPieceSizes[0])];
        const size_t n = in.Read(piece.data(), want);
        if (i == 0) {
            // The first piece, as the filter's first sample: its sequence
            // header sizes the queue and the decompressor.
            context.PeekSequenceHeader(piece.data(), uint32_t(n), &sequence);
            if (!BeginDecompressor(sequence.width, sequence.height)) {
                std::fprintf(stderr, "lmdecode: not enough memory for the decoder\n");
                return 1;
            }
            begun = true;
        }
        if (n && !Feed(piece.data(), uint32_t(n)))
            break;
        if (n < want)
            break;
    }
    if (in.Failed()) {
        Progress(true);
        std::fprintf(stderr, "lmdecode: reading %s failed: %s\n", in.Name().c_str(),
                     in.Error().c_str());
        return 1;
    }

    // End of stream: the black intra picture of the sequence in force (or,
    // before any decoded picture, of the first sequence header) pushes the
    // last anchor out of the engine.
    uint32_t flushLength = 0;
    if (!Stopped()) {
        uint32_t w = sequence.width, h = sequence.height, c = sequence.chromaFormat;
        context.SequenceInForce(&w, &h, &c);
        const uint8_t* flush;
        context.MakeFlushPicture(w, h, c, &flush, &flushLength);
        Feed(flush, flushLength);
    }
    context.SetEndOfStream();
    Process();
    Progress(true);

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (writing)
        out.Close();
    if (out.BrokenPipe())
        return kBrokenPipeStatus; // the reader has all it wanted
    const DecodeContext::Counters counters = context.GetCounters();
    // The flush picture is decoded too but is not part of the stream.
    const uint32_t streamDecoded = counters.decoded - (flushLength ? 1 : 0);
    if (!options.quiet)
        std::fprintf(stderr,
                     "lmdecode: %u pictures decoded, %u failed, %u dropped by the sync rule, "
                     "%u written, %.3f s\n",
                     streamDecoded, counters.failed, counters.dropped, written, seconds);
    if (counters.discarded)
        std::fprintf(stderr, "lmdecode: %u oversized units discarded\n", counters.discarded);
    if (out.Failed()) {
        std::fprintf(stderr, "lmdecode: writing %s failed: %s\n", out.Name().c_str(),
                     out.Error().c_str());
        return 1;
    }
    if (failedPpm)
        return 1;
    if (streamDecoded == 0) {
        const SequenceHeader& seq = context.Engine()->CurrentSequence();
        const char* name = in.Name().c_str();
        if (counters.dropped && !counters.failed)
            std::fprintf(stderr, "lmdecode: %s: no I picture found (%u pictures dropped)\n", name,
                         counters.dropped);
        else if (!seq.mpegVersionKnown)
            std::fprintf(stderr, "lmdecode: %s: no sequence header found\n", name);
        else if (seq.horizontal_size > kMaxPictureWidth || seq.vertical_size > kMaxPictureHeight)
            std::fprintf(stderr, "lmdecode: %s: picture size %dx%d exceeds %dx%d\n", name,
                         seq.horizontal_size, seq.vertical_size, kMaxPictureWidth,
                         kMaxPictureHeight);
        else
            std::fprintf(stderr, "lmdecode: %s: no picture could be decoded\n", name);
        return 1;
    }
    return 0;
}

} // namespace

bool IsDecodeFormat(const std::string& name) {
    return name == "y4m" || FindRawFormat(name);
}

int RunDecodeMode(const DecodeOptions& options) {
    if (CxLibraryStart() != 0) {
        std::fprintf(stderr, "lmdecode: the core library did not start\n");
        return 1;
    }
    if (options.plainOnly)
        CxSystemInfo.cpuFeatures &= ~kCpuMmx;
    int status = 1;
    try {
        std::unique_ptr<Decoder> decoder(new Decoder(options));
        status = decoder->Run();
    } catch (const CxException& e) {
        std::fprintf(stderr, "lmdecode: failed with error 0x%08X\n", e.code);
    }
    CxLibraryStop();
    return status;
}
