// libFuzzer entry: the whole path the decoder filter runs, through
// DecodeContext: the coded-picture queue (growth, compaction, the discard at
// its maximum), the sync and drop rules, quality messages, restarts, the
// decompressor with the engine and a colour converter, and the flush picture
// at the end of the stream.
//
// The input is a stream followed by 8 control bytes (a committed stream is a
// seed as it stands; its last 8 bytes then steer the run):
//   c[0] bits 0-2 output format (YUY2, UYVY, YV12, RGB555, RGB565, RGB24,
//        RGB32), bit 3 RGB bottom-up (positive height), bit 4 plain paths
//        (MMX and everything above it cleared), bits 5-7 output padding in
//        16-pixel steps right and below (a larger buffer, picture placed at
//        an offset when bit 7 is set)
//   c[1], c[2] sample sizes: pieces cycle through c[1] + 1, 1, c[2] * 64 + 1
//        and 65,536 bytes
//   c[3] bits 0-3 quality message after that many deliveries, bits 4-7 its
//        lateness in frames (0: none; 15: far behind and getting later)
//   c[4] restart at a time-stamped discontinuity after that many units
//        (0: none); c[5] its index
//   c[6] an end of stream with its flush picture after that many pieces
//        (0: only at the end); c[7] bit 0 a flush (restart at 0) right
//        after it
// Sizes follow the stream's first sequence header, up to 768 x 576; each
// input may decode at most kBudget macroblocks (each picture counting at
// least kMinCost). One context per path (plain and SIMD) lives across
// inputs, so its engine is reused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DecodeContext.h"
#include "xlib.h"

namespace {

constexpr int64_t kDuration = 400000;
constexpr uint64_t kBudget = 2 * 1620; // two SD pictures
constexpr uint64_t kMinCost = 8;
constexpr size_t kMaxInput = 1 << 20;

struct OutputFormat {
    DWORD compression;
    WORD bits;
    bool rgb;
    DWORD masks[3];
};

const OutputFormat kFormats[7] = {
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, false, {0, 0, 0}},
    {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, false, {0, 0, 0}},
    {MAKEFOURCC('Y', 'V', '1', '2'), 12, false, {0, 0, 0}},
    {BI_RGB, 16, true, {0, 0, 0}},
    {BI_BITFIELDS, 16, true, {0xF800, 0x07E0, 0x001F}},
    {BI_RGB, 24, true, {0, 0, 0}},
    {BI_RGB, 32, true, {0, 0, 0}},
};

VideoBitmapHeader Header(int32_t width, int32_t height, DWORD compression, WORD bits) {
    VideoBitmapHeader h{};
    h.bmi.biSize = 40;
    h.bmi.biWidth = width;
    h.bmi.biHeight = height;
    h.bmi.biPlanes = 1;
    h.bmi.biBitCount = bits;
    h.bmi.biCompression = compression;
    return h;
}

struct Path {
    DecodeContext* context = nullptr;
    bool begun = false;
};

// The context of one path, begun once with the processor features that
// path runs on (the engine's kernels are chosen when it is made).
DecodeContext& ContextFor(bool plain, uint32_t simdFeatures) {
    static Path paths[2];
    Path& p = paths[plain ? 1 : 0];
    if (!p.context)
        p.context = new DecodeContext(65536, kDuration, 0x80000000u);
    if (!p.begun) {
        CxSystemInfo.cpuFeatures = plain ? 0 : simdFeatures;
        const VideoBitmapHeader in = Header(768, 576, MAKEFOURCC('M', 'P', 'G', '2'), 0);
        const VideoBitmapHeader out = Header(768, 576, MAKEFOURCC('Y', 'U', 'Y', '2'), 16);
        p.begun = p.context->Begin(in, out) == S_OK;
    }
    return *p.context;
}

int32_t RoundUp16(int32_t v) {
    return (v + 15) & ~15;
}

class Run {
public:
    Run(DecodeContext& c, const uint8_t* control) : context(c), ctl(control) {}

    void Configure(const SequenceInfo& info) {
        const OutputFormat& f = kFormats[(ctl[0] & 7) % 7];
        int32_t w = RoundUp16(info.width ? info.width : 16);
        int32_t h = RoundUp16(info.height ? info.height : 16);
        if (w > 768)
            w = 768;
        if (h > 576)
            h = 576;
        const int32_t pad = 16 * ((ctl[0] >> 5) & 3);
        width = w + pad;
        height = h + pad;
        const VideoBitmapHeader in = Header(w, h, MAKEFOURCC('M', 'P', 'G', '2'), 0);
        const bool bottomUp = f.rgb && (ctl[0] & 8);
        VideoBitmapHeader out = Header(width, bottomUp ? height : -height, f.compression, f.bits);
        if (!f.rgb)
            out.bmi.biHeight = height;
        std::memcpy(out.masks, f.masks, sizeof out.masks);
        const RECT target = (ctl[0] & 0x80) ? RECT{pad, pad, pad + w, pad + h} : RECT{0, 0, w, h};
        context.Configure(in, out, target);
        bytes = size_t(width) * size_t(height) * f.bits / 8;
        // Exactly the configured size, so that a write past it shows; made
        // again only when the size changes.
        static std::vector<uint8_t> output;
        if (output.size() != bytes)
            std::vector<uint8_t>(bytes).swap(output);
        buffer = output.data();
    }

    void Feed(const uint8_t* data, size_t length) {
        const size_t pieces[4] = {size_t(ctl[1]) + 1, 1, size_t(ctl[2]) * 64 + 1, 65536};
        size_t at = 0;
        for (uint32_t k = 0; at < length && budget > 0; ++k) {
            size_t n = pieces[k % 4];
            if (n > length - at)
                n = length - at;
            if (!peeked) {
                SequenceInfo info{};
                context.PeekSequenceHeader(data + at, uint32_t(n), &info);
                Configure(info);
                peeked = true;
            }
            for (uint32_t done = 0; done < n;)
                done += context.Append(data + at + done, uint32_t(n - done)), Process();
            at += n;
            if (ctl[6] && k + 1 == ctl[6]) {
                EndOfStream();
                if (ctl[7] & 1)
                    context.RestartAt(0);
            }
        }
        EndOfStream();
    }

private:
    void Process() {
        uint32_t type;
        int64_t timeStamp;
        bool held, discontinuity;
        while (budget > 0 && context.NextPicture(&type, &timeStamp, &held, &discontinuity)) {
            ++units;
            context.DecodeNext(nullptr);
            int32_t w, h, chroma;
            if (context.ReleasedPictureSize(&w, &h, &chroma)) {
                // A picture costs about kMinCost macroblocks besides its own
                // (queue, rules, delivery): a stream of tiny pictures stops
                // after some hundreds of them.
                uint64_t mbs = uint64_t((w + 15) / 16) * uint64_t((h + 15) / 16);
                if (mbs < kMinCost)
                    mbs = kMinCost;
                budget = mbs < budget ? budget - mbs : 0;
            } else {
                budget = budget > 64 ? budget - 64 : 0;
            }
            if (!held && buffer) {
                if (context.DecodeNext(buffer) == S_OK)
                    sink += buffer[bytes / 2] + buffer[bytes - 1];
                ++deliveries;
                if ((ctl[3] & 15) && deliveries == (ctl[3] & 15) && (ctl[3] >> 4)) {
                    const int32_t frames = ctl[3] >> 4;
                    context.AlterQuality(Quality{Famine, 1000, frames * kDuration / 2, timeStamp});
                    if (frames == 15)
                        context.AlterQuality(Quality{Famine, 1000, 40 * kDuration, timeStamp});
                }
            }
            if (ctl[4] && units == ctl[4])
                context.RestartAtTime(int64_t(ctl[5]) * kDuration);
        }
    }

    void EndOfStream() {
        uint32_t w = 0, h = 0, c = 1;
        context.SequenceInForce(&w, &h, &c);
        const uint8_t* flush;
        uint32_t length;
        context.MakeFlushPicture(w, h, c, &flush, &length);
        for (uint32_t done = 0; done < length;)
            done += context.Append(flush + done, length - done), Process();
        context.SetEndOfStream();
        Process();
        context.RestartAt(0);
    }

    DecodeContext& context;
    const uint8_t* ctl;
    int32_t width = 0, height = 0;
    size_t bytes = 0;
    uint8_t* buffer = nullptr;
    bool peeked = false;
    uint64_t budget = kBudget;
    uint32_t units = 0, deliveries = 0;

public:
    static volatile uint32_t sink;
};

volatile uint32_t Run::sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = CxLibraryStart() == 0;
    static const uint32_t simdFeatures = CxSystemInfo.cpuFeatures;
    if (!started || size < 8 || size > kMaxInput)
        return 0;
    const uint8_t* control = data + size - 8;
    const bool plain = (control[0] & 0x10) != 0;
    DecodeContext& context = ContextFor(plain, simdFeatures);
    CxSystemInfo.cpuFeatures = plain ? 0 : simdFeatures; // converters follow it
    // The stream in a heap block of its own, so that a read past it shows.
    std::vector<uint8_t> stream(data, data + size - 8);
    Run run(context, control);
    run.Feed(stream.data(), stream.size());
    CxSystemInfo.cpuFeatures = simdFeatures;
    return 0;
}
