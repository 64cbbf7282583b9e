// Hand-made MPEG video bits for the engine's tests: a bit appender, the codes
// of the shared VLC tables, and a decoder that opens its protected state.
#pragma once

#include <cstdint>
#include <vector>

#include "mviddec.h"
#include "xvlc.h"

namespace enginetest {

class Bits {
public:
    Bits& Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (fill == 0)
                bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((value >> i) & 1) << (7 - fill)));
            fill = (fill + 1) & 7;
        }
        return *this;
    }
    Bits& Code(const VlcCode& c) { return Put(uint32_t(c.code), c.length); }
    // Zero-pads to a byte, then 00 00 01 code.
    Bits& StartCode(uint32_t code) {
        fill = 0;
        bytes.insert(bytes.end(), {0, 0, 1, uint8_t(code)});
        return *this;
    }
    Bits& Align() {
        fill = 0;
        return *this;
    }

    std::vector<uint8_t> bytes;
    int fill = 0;
};

// The entry of table whose value is value (masked).
inline const VlcCode& Find(const VlcCode* table, uint32_t count, int32_t value, int32_t mask = -1) {
    for (uint32_t i = 0; i < count; ++i)
        if ((table[i].value & mask) == value)
            return table[i];
    static const VlcCode none = {0, 0, 0};
    return none;
}

// Table B.14 / B.15 code of (run, level), or null.
inline const VlcCode* FindDct(const VlcCode* table, int32_t run, int32_t level) {
    for (uint32_t i = 2; i < kDctCodeCount; ++i)
        if (table[i].value == DctValue(run, level))
            return &table[i];
    return nullptr;
}

// dct_dc_size and the differential bits of a DC difference.
inline void PutDc(Bits& b, const VlcCode* sizes, int32_t diff) {
    int32_t size = 0;
    for (int32_t m = diff < 0 ? -diff : diff; m; m >>= 1)
        ++size;
    b.Code(Find(sizes, kDcSizeCount, size));
    if (size)
        b.Put(uint32_t(diff < 0 ? diff + (1 << size) - 1 : diff), size);
}

// The decoder with its protected state in reach.
class TestDecoder : public MpegVideoDecoder {
public:
    explicit TestDecoder(uint32_t displayOrder = 1) : MpegVideoDecoder(0, 0, displayOrder) {}
    using MpegVideoDecoder::backward;
    using MpegVideoDecoder::coefficientTable;
    using MpegVideoDecoder::current;
    using MpegVideoDecoder::DecodeInterBlock1;
    using MpegVideoDecoder::DecodeInterBlock2;
    using MpegVideoDecoder::DecodeIntraBlock1;
    using MpegVideoDecoder::DecodeIntraBlock2;
    using MpegVideoDecoder::forward;
    using MpegVideoDecoder::isMpeg2;
    using MpegVideoDecoder::mb;
    using MpegVideoDecoder::pic;
    using MpegVideoDecoder::quantizer;
    using MpegVideoDecoder::ReconstructMacroblock;
    using MpegVideoDecoder::scan;
    using MpegVideoDecoder::seq;
    using MpegVideoDecoder::slice;
    using MpegVideoDecoder::vlc;

    // Vector r of direction s from the fed bits, coded as mb's flags and
    // motion type say.
    void ParseMotionVector(int32_t r, int32_t s) {
        SetVectorRanges();
        BitWindow b = TakeWindow();
        MpegVideoDecoder::ParseMotionVector(b, r, s,
                                            MotionFormatOf(pic.picture_structure == kFramePicture));
        Commit(b);
    }
    // Keeps its own copy: the buffer must outlive the next DecodePicture.
    void Feed(const std::vector<uint8_t>& bytes) {
        input = bytes;
        SetInput(input.data(), uint32_t(input.size()));
    }
    // Geometry of a 4:2:0 frame-picture sequence, as the header parser sets it.
    void SetGeometry(int32_t width, int32_t height, int32_t chromaFormat = 1) {
        seq.horizontal_size = width;
        seq.vertical_size = height;
        seq.mbWidth = (width + 15) / 16;
        seq.mbHeight = (height + 15) / 16;
        seq.mbCount = seq.mbWidth * seq.mbHeight;
        seq.chroma_format = chromaFormat;
        seq.blocksPerMb = blocksPerMacroblock[chromaFormat];
        seq.chromaSubsamplingX = chromaFormat == 3 ? 1 : 2;
        seq.chromaSubsamplingY = chromaFormat == 1 ? 2 : 1;
        seq.chromaShiftX = seq.chromaSubsamplingX >> 1;
        seq.chromaShiftY = seq.chromaSubsamplingY >> 1;
    }

    std::vector<uint8_t> input;
};

} // namespace enginetest
