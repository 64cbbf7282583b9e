#include "stillenc.h"

#include <cstring>

#include "colorfmt.h"

namespace {

// Flat weights: the default non-intra matrix and the intra matrix every
// picture loads. Symmetric, so the same in either coefficient order.
struct FlatMatrix {
    int32_t w[64];
    constexpr FlatMatrix() : w() {
        for (int32_t& x : w)
            x = 16;
    }
};
constexpr FlatMatrix flatMatrix;

// defaultIntraMatrix widened to the 32-bit weights the encoder's matrix
// pointers address.
const int32_t* DefaultIntraWeights() {
    static const struct Widened {
        int32_t w[64];
        Widened() : w() {
            for (int i = 0; i < 64; ++i)
                w[i] = defaultIntraMatrix[i];
        }
    } widened;
    return widened.w;
}

// quantiser_scale_code giving quantiser_scale 0..112, by q_scale_type; 0 when
// the scale cannot be coded with that type. The inverse of quantiserScaleTable.
struct ScaleCodes {
    uint8_t code[113][2];
    ScaleCodes() : code() {
        for (int c = 1; c < 32; ++c)
            for (int t = 0; t < 2; ++t)
                code[quantiserScaleTable[c][t]][t] = static_cast<uint8_t>(c);
    }
};
const ScaleCodes& quantiserScaleCodes() {
    static const ScaleCodes codes;
    return codes;
}

constexpr int32_t kLevelMin = -2048;
constexpr int32_t kLevelMax = 2047;

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

bool CheckEncoderSettings(const EncoderSettings& s) {
    if (s.format != 1)
        return false;
    if (s.width <= 0 || s.height <= 0 || (s.width & 0xFFF) == 0 || (s.height & 0xFFF) == 0)
        return false;
    // Sizes that are not whole macroblocks are coded over whole macroblocks
    // (the caller's planes hold the padding rows and columns), so that every
    // stream size has its black flush picture.
    if (s.progressive_sequence != 0 && s.progressive_sequence != 1)
        return false;
    if (s.chroma_format < 0 || s.chroma_format > 3 || blocksPerMacroblock[s.chroma_format] > 12)
        return false;
    // Lines wider than the luma pitch would overlap; 14 bits hold the height.
    return s.width <= kPictureStride && s.height < 0x4000;
}

StillPictureEncoder::StillPictureEncoder(const EncoderSettings& s)
    : CxBitWriter(kCapacity), writeSequenceHeaders(1), configured(0), settings(s), dcPredictor(),
      quantiserScale(1), blocks(), index(&indexZero), codes(dctCodesZero), matrixBuffers(),
      scan(nullptr), planes(nullptr), transform(nullptr) {
    indexZero.Build(dctCodesZero, kDctCodeCount);
    indexOne.Build(dctCodesOne, kDctCodeCount);

    intraLumaMatrix = intraChromaMatrix = DefaultIntraWeights();
    nonIntraLumaMatrix = nonIntraChromaMatrix = flatMatrix.w;
    scan = pic.alternate_scan ? alternateScan : zigzagScan;

    if (!CheckEncoderSettings(s))
        return;

    configured = 1;
    seq.mpegVersionKnown = 1;
    seq.isMpeg2 = 1; // the sequence extension is written
    seq.horizontal_size = s.width;
    seq.vertical_size = s.height;
    seq.aspect_ratio_information = s.aspect_ratio_information;
    seq.frame_rate_code = s.frame_rate_code;
    seq.progressive_sequence = s.progressive_sequence;
    seq.chroma_format = s.chroma_format;
    seq.profile_and_level_indication = s.profile * 16 + s.level;
    seq.mbWidth = (s.width + 15) / 16;
    seq.mbHeight = s.progressive_sequence ? (s.height + 15) / 16 : 2 * ((s.height + 31) / 32);
    seq.mbCount = seq.mbWidth * seq.mbHeight;
    seq.blocksPerMb = blocksPerMacroblock[s.chroma_format];
    if (s.chroma_format >= 1) {
        seq.chromaSubsamplingX = s.chroma_format == 3 ? 1 : 2;
        seq.chromaSubsamplingY = s.chroma_format == 1 ? 2 : 1;
    }
    seq.chromaShiftX = seq.chromaSubsamplingX >> 1;
    seq.chromaShiftY = seq.chromaSubsamplingY >> 1;
    seq.frame_rate_extension_n = 0;
    seq.frame_rate_extension_d = 0;
    seq.constrained_parameters_flag = 0;
    seq.bit_rate = 0x3FFFFFFF;     // all ones in value and extension
    seq.vbv_buffer_size = 0x3FFFF; // likewise
    pic.picture_coding_type = kIPicture;
    pic.vbv_delay = 0xFFFF;
    pic.chroma_420_type = s.chroma_format == 1 ? pic.progressive_frame : 0;

    transform = CreateFdct();
}

StillPictureEncoder::~StillPictureEncoder() {
    if (transform)
        transform->Release();
}

int32_t StillPictureEncoder::EncodePicture(const PictureBuffer& picture) {
    Reset();
    if (!configured || picture.chroma_format != settings.chroma_format)
        return 0;
    // The planes must hold the configured picture: never read past them.
    if (picture.width != settings.width || picture.height != settings.height || !picture.planes)
        return 0;
    for (int p = 0; p < (settings.chroma_format ? 3 : 1); ++p)
        if (!picture.planes[p])
            return 0;

    quantiserScale = 1;
    pic.q_scale_type = 1;

    // Load the flat matrix as the intra matrix (transposed into coefficient
    // order, which for a flat matrix changes nothing).
    int32_t* m = matrixBuffers[0];
    std::memcpy(m, flatMatrix.w, sizeof flatMatrix.w);
    for (int u = 0; u < 8; ++u)
        for (int v = u + 1; v < 8; ++v) {
            int32_t t = m[8 * u + v];
            m[8 * u + v] = m[8 * v + u];
            m[8 * v + u] = t;
        }
    intraLumaMatrix = intraChromaMatrix = m;
    seq.load_intra_quantiser_matrix = 1;
    pic.load_intra_quantiser_matrix = 1;

    pic.intra_dc_precision = 3;
    pic.intraDcMult = 8 >> pic.intra_dc_precision;

    if (writeSequenceHeaders) {
        WriteSequenceHeader();
        WriteSequenceExtension();
        WriteGopHeader();
    }
    planes = picture.planes;
    WritePictureHeader();
    WritePictureCodingExtension();
    for (int32_t row = 0; row < seq.mbHeight; ++row)
        EncodeSlice(row);
    Flush();
    return 1;
}

void StillPictureEncoder::GetOutput(const uint8_t** data, uint32_t* size) {
    Flush();
    *data = Data();
    *size = Size();
}

void StillPictureEncoder::WriteStartCode(uint32_t code) {
    AlignBits(8);
    PutBits(32, 0x100 | code);
}

void StillPictureEncoder::WriteSequenceHeader() {
    WriteStartCode(kSequenceHeaderCode);
    PutBits(12, seq.horizontal_size & 0xFFF);
    PutBits(12, seq.vertical_size & 0xFFF);
    PutBits(4, seq.aspect_ratio_information);
    PutBits(4, seq.frame_rate_code);
    PutBits(18, seq.bit_rate & 0x3FFFF);
    PutBits(1, 1); // marker_bit
    PutBits(10, seq.vbv_buffer_size & 0x3FF);
    PutBits(1, seq.constrained_parameters_flag);
    // Matrices go out in zigzag order whatever alternate_scan selects.
    PutBits(1, seq.load_intra_quantiser_matrix);
    if (seq.load_intra_quantiser_matrix)
        for (int i = 0; i < 64; ++i)
            PutBits(8, intraLumaMatrix[zigzagScan[i]]);
    PutBits(1, seq.load_non_intra_quantiser_matrix);
    if (seq.load_non_intra_quantiser_matrix)
        for (int i = 0; i < 64; ++i)
            PutBits(8, nonIntraLumaMatrix[zigzagScan[i]]);
}

void StillPictureEncoder::WriteSequenceExtension() {
    WriteStartCode(kExtensionStartCode);
    PutBits(4, kSequenceExtensionId);
    PutBits(8, seq.profile_and_level_indication);
    PutBits(1, seq.progressive_sequence);
    PutBits(2, seq.chroma_format);
    PutBits(2, (seq.horizontal_size >> 12) & 3);
    PutBits(2, (seq.vertical_size >> 12) & 3);
    PutBits(12, (seq.bit_rate >> 18) & 0xFFF);
    PutBits(1, 1); // marker_bit
    PutBits(8, (seq.vbv_buffer_size >> 10) & 0xFF);
    PutBits(1, seq.low_delay);
    PutBits(2, seq.frame_rate_extension_n);
    PutBits(5, seq.frame_rate_extension_d);
}

void StillPictureEncoder::WriteGopHeader() {
    WriteStartCode(kGroupStartCode);
    PutBits(25, gop.time_code);
    PutBits(1, gop.closed_gop);
    PutBits(1, gop.broken_link);
}

void StillPictureEncoder::WritePictureHeader() {
    WriteStartCode(kPictureStartCode);
    PutBits(10, pic.temporal_reference);
    PutBits(3, pic.picture_coding_type);
    PutBits(16, pic.vbv_delay);
    if (pic.picture_coding_type == kPPicture || pic.picture_coding_type == kBPicture) {
        PutBits(1, pic.full_pel_forward_vector);
        PutBits(3, 7); // forward_f_code
    }
    if (pic.picture_coding_type == kBPicture) {
        PutBits(1, pic.full_pel_backward_vector);
        PutBits(3, 7); // backward_f_code
    }
    PutBits(1, 0); // extra_bit_picture
}

void StillPictureEncoder::WritePictureCodingExtension() {
    WriteStartCode(kExtensionStartCode);
    PutBits(4, kPictureCodingExtensionId);
    PutBits(4, pic.f_code[0][0]);
    PutBits(4, pic.f_code[0][1]);
    PutBits(4, pic.f_code[1][0]);
    PutBits(4, pic.f_code[1][1]);
    PutBits(2, pic.intra_dc_precision);
    PutBits(2, pic.picture_structure);
    PutBits(1, pic.top_field_first);
    PutBits(1, pic.frame_pred_frame_dct);
    PutBits(1, pic.concealment_motion_vectors);
    PutBits(1, pic.q_scale_type);
    PutBits(1, pic.intra_vlc_format);
    PutBits(1, pic.alternate_scan);
    PutBits(1, pic.repeat_first_field);
    PutBits(1, pic.chroma_420_type);
    PutBits(1, pic.progressive_frame);
    PutBits(1, pic.composite_display_flag);
    scan = pic.alternate_scan ? alternateScan : zigzagScan;
}

void StillPictureEncoder::EncodeSlice(int32_t row) {
    for (int32_t& pred : dcPredictor)
        pred = 128 << pic.intra_dc_precision;

    AlignBits(8);
    PutBits(24, 0x000001);
    if (seq.vertical_size <= 2800) {
        PutBits(8, row + 1); // slice_vertical_position
    } else {
        PutBits(8, (row & 127) + 1); // slice_vertical_position
        PutBits(3, row >> 7);        // slice_vertical_position_extension
    }
    const int32_t quantiserScaleCode =
        quantiserScaleCodes().code[Clamp(quantiserScale, 1, 112)][pic.q_scale_type];
    PutBits(5, quantiserScaleCode);
    PutBits(1, 0); // extra_bit_slice

    for (int32_t column = 0; column < seq.mbWidth; ++column) {
        FetchBlocks(row, column);
        EncodeMacroblock();
    }
}

void StillPictureEncoder::FetchBlocks(int32_t row, int32_t column) {
    PlaneCopy copy;
    copy.bytesPerLine = 8;
    copy.lines = 8;
    copy.destinationStride = 8;

    // Luma: blocks 0..3 in raster order of the 16x16 area.
    copy.sourceStride = kPictureStride;
    for (int k = 0; k < 4; ++k) {
        copy.source =
            planes[0] + (16 * row + 8 * (k >> 1)) * kPictureStride + 16 * column + 8 * (k & 1);
        copy.destination = reinterpret_cast<uint8_t*>(blocks[k].block);
        copy.Run();
    }
    // Chroma: Cb into block k, Cr into k + 1; blocks 6 and 10 start 8 lines
    // down, 8 and 10 start 8 columns right.
    const int32_t stride = kPictureStride / seq.chromaSubsamplingX;
    const int32_t line0 = 16 * row / seq.chromaSubsamplingY;
    const int32_t col0 = 16 * column / seq.chromaSubsamplingX;
    copy.sourceStride = stride;
    for (int k = 4; k < seq.blocksPerMb; k += 2) {
        const int32_t offset =
            (line0 + (k == 6 || k == 10 ? 8 : 0)) * stride + col0 + (k == 8 || k == 10 ? 8 : 0);
        for (int c = 0; c < 2; ++c) {
            copy.source = planes[1 + c] + offset;
            copy.destination = reinterpret_cast<uint8_t*>(blocks[k + c].block);
            copy.Run();
        }
    }
    // Widen the 64 bytes at the start of each area to 16-bit samples, from
    // the end down so that no byte is overwritten before it is read.
    for (int k = 0; k < seq.blocksPerMb; ++k) {
        int16_t* b = blocks[k].block;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b);
        for (int i = 63; i >= 0; --i)
            b[i] = bytes[i];
    }
}

void StillPictureEncoder::EncodeMacroblock() {
    PutBits(1, 1); // macroblock_address_increment 1
    PutBits(1, 1); // macroblock_type Intra (no quant)

    if (pic.intra_vlc_format) {
        index = &indexOne;
        codes = dctCodesOne;
    } else {
        index = &indexZero;
        codes = dctCodesZero;
    }
    // 4:2:0 chroma shares the luma matrix; 4:2:2 and 4:4:4 use the chroma one.
    const int32_t* chromaMatrix = seq.chroma_format == 1 ? intraLumaMatrix : intraChromaMatrix;
    for (int k = 0; k < seq.blocksPerMb; ++k) {
        if (k < 4)
            EncodeBlock(blocks[k], 0, intraLumaMatrix);
        else
            EncodeBlock(blocks[k], (k & 1) ? 2 : 1, chromaMatrix);
    }
}

void StillPictureEncoder::Quantise(int16_t* block, const int32_t* matrix) const {
    const int32_t q = quantiserScale;
    const int32_t m = pic.intraDcMult;
    // Intra DC: F >= 0 since samples are 0..255.
    block[0] = static_cast<int16_t>(Clamp((block[0] + m / 2) / m, kLevelMin, kLevelMax));
    for (int i = 1; i < 64; ++i) {
        const int32_t f = block[i];
        if (f == 0)
            continue;
        // 16 F / (q W) rounded half away from zero (division truncates).
        const int32_t qw = q * matrix[i];
        const int32_t level = (32 * f + (f > 0 ? qw : -qw)) / (2 * qw);
        block[i] = static_cast<int16_t>(Clamp(level, kLevelMin, kLevelMax));
    }
}

void StillPictureEncoder::EncodeBlock(BlockArea& area, int32_t cc, const int32_t* matrix) {
    transform->Transform(area.block);
    Quantise(area.block, matrix);
    for (int i = 0; i < 64; ++i)
        area.scanned[i] = area.block[scan[i]];

    // DC difference: size code, then size bits (diff, or diff + 2^size - 1).
    const int32_t dc = area.scanned[0];
    const int32_t diff = dc - dcPredictor[cc];
    const int32_t magnitude = diff < 0 ? -diff : diff;
    int32_t size = 0;
    while (size < 11 && magnitude >= (1 << size))
        ++size;
    const VlcCode& sizeCode = (cc == 0 ? dcSizeLumaCodes : dcSizeChromaCodes)[size];
    PutBits(sizeCode.length, sizeCode.code);
    if (size > 0)
        PutBits(size, diff > 0 ? diff : diff + (1 << size) - 1);
    dcPredictor[cc] = dc;

    // AC: (run, level) codes with the sign included, else Escape, 6-bit run,
    // 12-bit two's-complement level.
    int32_t run = 0;
    for (int i = 1; i < 64; ++i) {
        const int32_t level = area.scanned[i];
        if (level == 0) {
            ++run;
            continue;
        }
        if (const VlcCode* code = index->Find(run, level)) {
            PutBits(code->length, code->code);
        } else {
            PutBits(codes[1].length, codes[1].code);
            PutBits(6, run);
            PutBits(12, static_cast<uint32_t>(level) & 0xFFF);
        }
        run = 0;
    }
    PutBits(codes[0].length, codes[0].code); // End of Block
}
