// Intra-only MPEG-2 encoder of one planar Y/Cb/Cr picture into a
// self-contained video elementary stream: sequence header (with a loaded flat
// intra matrix), sequence extension, GOP header, picture header, picture
// coding extension and one slice per macroblock row, every macroblock intra
// at quantiser_scale 1. No rate control, no motion, no skipped macroblocks.
#pragma once

#include <cstdint>

#include "bswrite.h"
#include "dct.h"
#include "pictbuf.h"
#include "videosyntax.h"
#include "xvlc.h"

struct EncoderSettings {
    int32_t format; // 1 = MPEG-2, the only value accepted
    int32_t width;  // horizontal_size
    int32_t height; // vertical_size
    int32_t aspect_ratio_information;
    int32_t frame_rate_code;
    int32_t profile;              // upper nibble of profile_and_level_indication
    int32_t level;                // lower nibble
    int32_t progressive_sequence; // 0 or 1
    int32_t chroma_format;        // 1 4:2:0, 2 4:2:2, 3 4:4:4 (0: macroblocks without blocks)
};

// True when an encoder accepts the settings: format 1; width and height
// positive, with low 12 bits not all zero; chroma_format 0..3. A size that is
// not whole macroblocks is coded over whole macroblocks (of field pairs for an
// interlaced sequence), which the planes must hold. The picture must also fit
// the engine's plane layout (width at most the 768-byte luma pitch) and its
// size the 14 bits of the header (height below 16384).
bool CheckEncoderSettings(const EncoderSettings& settings);

class StillPictureEncoder : public CxBitWriter {
public:
    enum : uint32_t { kCapacity = 0x200000 }; // 2 MiB output buffer

    // Throws only on allocation failure. Refused settings leave the encoder
    // unconfigured: every EncodePicture then returns 0.
    explicit StillPictureEncoder(const EncoderSettings& settings);
    ~StillPictureEncoder() override;
    StillPictureEncoder(const StillPictureEncoder&) = delete;
    StillPictureEncoder& operator=(const StillPictureEncoder&) = delete;

    // Encodes pic into the buffer as a new stream: 1 when written, 0 when
    // nothing was (unconfigured, or pic's chroma_format, width or height not
    // those configured, or a plane missing). Reads only the planes, luma pitch
    // 768 and chroma pitch 768 / chromaSubsamplingX whatever pic.stride says.
    // An output beyond the buffer throws end of data from the bit writer.
    int32_t EncodePicture(const PictureBuffer& pic);

    // Flushes and returns the stream; owned by the encoder, valid until the
    // next EncodePicture or destruction.
    void GetOutput(const uint8_t** data, uint32_t* size);

    bool Configured() const { return configured != 0; }

private:
    // One block: the samples, then the levels in transposed coefficient
    // order; the same levels in scan order.
    struct BlockArea {
        int16_t block[64];
        int16_t scanned[64];
    };

    void WriteSequenceHeader();
    void WriteSequenceExtension();
    void WriteGopHeader();
    void WritePictureHeader();
    void WritePictureCodingExtension();
    void EncodeSlice(int32_t row);
    void FetchBlocks(int32_t row, int32_t column);
    void EncodeMacroblock();
    void EncodeBlock(BlockArea& area, int32_t cc, const int32_t* matrix);
    void Quantise(int16_t* block, const int32_t* matrix) const;
    void WriteStartCode(uint32_t code);

    int32_t writeSequenceHeaders; // 1 from construction on
    int32_t configured;           // settings accepted; MPEG-2 escape coding
    EncoderSettings settings;

    SequenceHeader seq;
    GopHeader gop;
    PictureHeader pic;

    int32_t dcPredictor[3]; // dc_dct_pred by colour component, reset at each slice
    int32_t quantiserScale; // 1..112

    alignas(16) BlockArea blocks[12];

    CxVlcIndex indexZero; // built from dctCodesZero
    CxVlcIndex indexOne;  // built from dctCodesOne
    const CxVlcIndex* index;
    const VlcCode* codes; // the table index was built from (0 End of Block, 1 Escape)

    // Weights 1..255, transposed coefficient order.
    int32_t matrixBuffers[4][64];
    const int32_t* intraLumaMatrix;
    const int32_t* nonIntraLumaMatrix;
    const int32_t* intraChromaMatrix;
    const int32_t* nonIntraChromaMatrix;

    const uint8_t* scan;    // zigzagScan or alternateScan
    uint8_t* const* planes; // {Y, Cb, Cr} of the picture being written
    CxDct* transform;       // forward DCT; null while unconfigured
};
