// libFuzzer entry: an arbitrary byte stream through the decode context the
// filter uses (queue, sync and skip rules, decompressor, engine, converter,
// end-of-stream flush), cut into pieces of varying size. Pictures are capped
// at 176 x 144 so that each input runs fast. The output buffer has exactly
// the size the output header describes, so a write past it shows, and the
// converter reads every sample of each released picture. One context per
// drop mode is reused across inputs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DecodeContext.h"
#include "xlib.h"

namespace {

constexpr int32_t kMaxWidth = 176;
constexpr int32_t kMaxHeight = 144;

// False when a sequence header declares a picture above the cap.
bool SizesWithinCap(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 7 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
            const int32_t w = (int32_t(data[i + 4]) << 4) | (data[i + 5] >> 4);
            const int32_t h = (int32_t(data[i + 5] & 15) << 8) | data[i + 6];
            if (w > kMaxWidth || h > kMaxHeight)
                return false;
        }
        // A sequence extension could enlarge the size by its extension bits.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB5 &&
            (data[i + 4] >> 4) == 1 && ((data[i + 5] & 1) || (data[i + 6] & 0xE0)))
            return false;
    }
    return true;
}

struct OutputFormat {
    DWORD compression;
    WORD bits;
    uint32_t bytesPerPixelTimes2; // YV12: 3 (1.5 bytes)
};

const OutputFormat kFormats[] = {
    {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 4}, {MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, 4},
    {MAKEFOURCC('Y', 'V', '1', '2'), 12, 3}, {BI_RGB, 16, 4},
    {BI_BITFIELDS, 16, 4},                   {BI_RGB, 24, 6},
    {BI_RGB, 32, 8},                         {BI_BITFIELDS, 32, 8},
};

const uint32_t kPieces[] = {1, 7, 188, 777, 4096, 13, 65536, 2000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = CxLibraryStart() == 0;
    if (!started || size < 2 || size > (1u << 20) || !SizesWithinCap(data, size))
        return 0;
    // The first byte picks the output format, its orientation, the piece
    // pattern, frame dropping and whether the end of stream is flushed.
    const uint8_t control = data[0];
    ++data;
    --size;
    const OutputFormat& format = kFormats[control & 7];
    const bool bottomUp = control & 8;
    const bool dropping = control & 16;
    const bool flush = control & 32;

    // One context per drop mode lives across inputs (its engine and frames
    // are made once); each input ends with a restart.
    static DecodeContext* contexts[2];
    DecodeContext*& made = contexts[dropping ? 1 : 0];
    if (!made)
        made = new DecodeContext(65536, 400000, dropping ? 0x80000000u : 0);
    DecodeContext& context = *made;
    VideoBitmapHeader in{}, out{};
    in.bmi.biSize = 40;
    in.bmi.biWidth = kMaxWidth;
    in.bmi.biHeight = kMaxHeight;
    out.bmi = in.bmi;
    out.bmi.biPlanes = 1;
    out.bmi.biCompression = format.compression;
    out.bmi.biBitCount = format.bits;
    out.bmi.biHeight = bottomUp ? kMaxHeight : -kMaxHeight;
    static bool begun[2];
    if (!begun[dropping ? 1 : 0] && context.Begin(in, out) != S_OK)
        return 0;
    begun[dropping ? 1 : 0] = true;
    context.Configure(in, out, RECT{0, 0, kMaxWidth, kMaxHeight});
    std::vector<uint8_t> buffer(size_t(kMaxWidth) * kMaxHeight * format.bytesPerPixelTimes2 / 2);

    SequenceInfo info{};
    int64_t late = 0;
    auto process = [&] {
        uint32_t type;
        int64_t timeStamp;
        bool held, discontinuity;
        while (context.NextPicture(&type, &timeStamp, &held, &discontinuity)) {
            context.DecodeNext(nullptr);
            if (!held)
                context.DecodeNext(buffer.data());
            if (dropping) {
                // Lateness that rises and falls with the picture types seen.
                late = type == 3 ? late + 1000000 : late / 2;
                context.AlterQuality(Quality{Famine, 1000, late, timeStamp});
            }
        }
    };
    for (size_t at = 0, i = 0; at < size; ++i) {
        size_t n = kPieces[(i + (control >> 6)) % 8];
        if (n > size - at)
            n = size - at;
        if (i == 0)
            context.PeekSequenceHeader(data, uint32_t(n), &info);
        for (size_t done = 0; done < n;) {
            done += context.Append(data + at + done, uint32_t(n - done));
            process();
        }
        at += n;
    }
    if (flush) {
        uint32_t w = info.width, h = info.height, c = info.chromaFormat;
        context.SequenceInForce(&w, &h, &c);
        const uint8_t* picture;
        uint32_t length;
        context.MakeFlushPicture(w, h, c, &picture, &length);
        for (uint32_t done = 0; done < length;) {
            done += context.Append(picture + done, length - done);
            process();
        }
    }
    context.SetEndOfStream();
    process();
    context.RestartAt(0);
    return 0;
}
