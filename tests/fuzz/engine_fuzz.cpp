// libFuzzer entry: the engine on an arbitrary byte stream, cut into coded
// pictures at picture start codes the way the coded-picture queue cuts them.
// Pictures are capped at 176 x 144 so that each input runs fast; every picture
// the engine releases is read in full so that a bad plane pointer shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mviddec.h"
#include "xlib.h"

namespace {

constexpr uint32_t kMaxWidth = 176;
constexpr uint32_t kMaxHeight = 144;

// False when a sequence header declares a picture above the cap.
bool SizesWithinCap(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 7 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
            const uint32_t w = (uint32_t(data[i + 4]) << 4) | (data[i + 5] >> 4);
            const uint32_t h = (uint32_t(data[i + 5] & 15) << 8) | data[i + 6];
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = CxLibraryStart() == 0;
    if (!started || size > (1u << 20) || !SizesWithinCap(data, size))
        return 0;
    // The unit ends before the start code (sequence header, GOP or picture)
    // that follows its picture.
    std::vector<size_t> cuts;
    bool picture = false;
    for (size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        if (code == 0x00 || code == 0xB3 || code == 0xB8) {
            if (picture)
                cuts.push_back(i);
            picture = code == 0x00;
        }
    }
    cuts.push_back(size);
    MpegVideoDecoder* engine = new MpegVideoDecoder(0, 0, 1);
    std::vector<uint8_t> unit;
    size_t at = 0;
    uint32_t sum = 0;
    for (size_t cut : cuts) {
        // A copy of exactly the unit's bytes, so that any read past it shows.
        unit.assign(data + at, data + cut);
        at = cut;
        engine->SetInput(unit.data(), uint32_t(unit.size()));
        PictureBuffer out{};
        if (!engine->DecodePicture(out))
            continue;
        const int32_t cw = out.chroma_format == 3 ? out.width : (out.width + 1) / 2;
        const int32_t ch = out.chroma_format == 1 ? (out.height + 1) / 2 : out.height;
        const int32_t cp = out.stride >> (out.chroma_format == 3 ? 0 : 1);
        for (int32_t y = 0; y < out.height; ++y)
            for (int32_t x = 0; x < out.width; ++x)
                sum += out.planes[0][y * out.stride + x];
        for (int32_t p = 1; p < 3; ++p)
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    sum += out.planes[p][y * cp + x];
    }
    delete engine;
    // Reading every sample makes the sanitizers check the whole picture.
    static volatile uint32_t sink;
    sink = sink + sum;
    return 0;
}
