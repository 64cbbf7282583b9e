// Writes interlaced MPEG-2 video (ISO/IEC 13818-2) with field pictures
// through the project's bit writer: headers, slices and macroblocks with
// intra blocks, field, 16 x 8 and dual-prime vectors and coded residuals.
// The vector predictors and DC predictors are tracked as a decoder tracks
// them, so the caller gives whole vectors and sample levels. Test data only:
// nothing here checks that the caller's choices are legal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bswrite.h"
#include "videosyntax.h"
#include "xvlc.h"

namespace fieldstream {

// One motion vector of a macroblock, half samples (in field units in a
// field picture).
struct Vector {
    int32_t x = 0, y = 0;
    int32_t select = 0; // motion_vertical_field_select (0 top, 1 bottom)
};

// One macroblock as the writer codes it.
struct Macroblock {
    int32_t increment = 1; // macroblock_address_increment (> 1 skips)
    bool intra = false;
    bool forward = false, backward = false;
    int32_t motionType = 1; // field_motion_type: 1 field, 2 16 x 8, 3 dual prime
    Vector vectors[2][2];   // [r][s]: r = 0, and r = 1 for the lower half of 16 x 8
    int32_t dmvector[2] = {0, 0};
    int32_t quant = 0; // a new quantiser_scale_code when > 0
    // Intra: DC level (0..255) of each block, then (run, level) pairs. Not
    // intra: blocks with pairs are coded (cbp), the others not.
    int32_t dc[12] = {};
    std::vector<int32_t> coefficients[12];
};

class Writer {
public:
    Writer() : w(16u << 20) {
        dct.Build(dctCodesZero, kDctCodeCount);
        w.Reset();
    }

    void StartCode(uint32_t code) {
        w.AlignBits(8);
        w.PutBits(24, 1);
        w.PutBits(8, code);
    }

    void Sequence(int32_t width, int32_t height, int32_t chroma) {
        chromaFormat = chroma;
        mbWidth = (width + 15) / 16;
        StartCode(kSequenceHeaderCode);
        w.PutBits(12, uint32_t(width));
        w.PutBits(12, uint32_t(height));
        w.PutBits(4, 2);        // 4:3
        w.PutBits(4, 3);        // 25 frames per second
        w.PutBits(18, 0x3FFFF); // bit rate
        w.PutBits(1, 1);        // marker
        w.PutBits(10, 112);     // vbv_buffer_size: 224 KiB
        w.PutBits(3, 0);        // constrained, no matrices
        StartCode(kExtensionStartCode);
        w.PutBits(4, kSequenceExtensionId);
        w.PutBits(8, chroma == 1 ? 0x48 : 0x85); // MP@ML, 4:2:2 profile at ML
        w.PutBits(1, 0);                         // interlaced
        w.PutBits(2, uint32_t(chroma));
        w.PutBits(4, 0);  // size extensions
        w.PutBits(12, 0); // bit rate extension
        w.PutBits(1, 1);  // marker
        w.PutBits(8, 0);  // vbv extension
        w.PutBits(1, 0);  // low_delay
        w.PutBits(7, 0);  // frame rate extensions
    }

    void Gop(bool closed) {
        StartCode(kGroupStartCode);
        w.PutBits(25, 1 << 12); // time code 0 with its marker bit
        w.PutBits(1, closed ? 1 : 0);
        w.PutBits(1, 0);
    }

    // A picture header with its coding extension; structure 1 or 2 for a
    // field, 3 for a frame picture (frame prediction and DCT only).
    void Picture(int32_t type, int32_t structure, int32_t temporalReference, int32_t fcode,
                 bool topFieldFirst = false) {
        pictureType = type;
        pictureStructure = structure;
        fCode = fcode;
        StartCode(kPictureStartCode);
        w.PutBits(10, uint32_t(temporalReference));
        w.PutBits(3, uint32_t(type));
        w.PutBits(16, 0xFFFF);
        if (type == 2 || type == 3)
            w.PutBits(4, 7);
        if (type == 3)
            w.PutBits(4, 7);
        w.PutBits(1, 0);
        StartCode(kExtensionStartCode);
        w.PutBits(4, kPictureCodingExtensionId);
        const uint32_t fwd = type == 1 ? 15 : uint32_t(fcode),
                       bwd = type == 3 ? uint32_t(fcode) : 15;
        w.PutBits(16, (fwd << 12) | (fwd << 8) | (bwd << 4) | bwd);
        w.PutBits(2, 0); // intra_dc_precision 8 bits
        w.PutBits(2, uint32_t(structure));
        w.PutBits(1, structure == 3 && topFieldFirst ? 1 : 0);
        w.PutBits(1, structure == 3 ? 1 : 0); // frame_pred_frame_dct
        w.PutBits(5, 0); // concealment vectors, q_scale_type, intra VLC, scan, rff
        w.PutBits(1, 0); // chroma_420_type
        w.PutBits(1, 0); // progressive_frame
        w.PutBits(1, 0); // composite_display_flag
    }

    void Slice(int32_t row, int32_t quantiserScaleCode) {
        StartCode(uint32_t(row + 1));
        w.PutBits(5, uint32_t(quantiserScaleCode));
        w.PutBits(1, 0);
        ResetPredictors();
        dcPred[0] = dcPred[1] = dcPred[2] = 128;
    }

    void Put(const Macroblock& m) {
        int32_t increment = m.increment;
        while (increment > 33) {
            w.PutBits(11, 0x08); // macroblock_escape
            increment -= 33;
        }
        Code(Find(addressIncrementCodes, kAddressIncrementCount, increment));
        if (m.increment > 1) {
            // Skipped macroblocks: P resets the predictors, B keeps them.
            dcPred[0] = dcPred[1] = dcPred[2] = 128;
            if (pictureType == 2)
                ResetPredictors();
        }
        int32_t cbp = 0;
        for (int32_t i = 0; i < BlocksPerMb(); ++i)
            if (!m.coefficients[i].empty())
                cbp |= 1 << (11 - i);
        int32_t flags = m.intra ? kMbIntra : 0;
        if (m.forward)
            flags |= kMbMotionForward;
        if (m.backward)
            flags |= kMbMotionBackward;
        if (!m.intra && cbp)
            flags |= kMbPattern;
        if (m.quant)
            flags |= kMbQuant;
        const VlcCode* types = pictureType == 1   ? mbTypeCodesI
                               : pictureType == 2 ? mbTypeCodesP
                                                  : mbTypeCodesB;
        const uint32_t count = pictureType == 1   ? kMbTypeCountI
                               : pictureType == 2 ? kMbTypeCountP
                                                  : kMbTypeCountB;
        Code(Find(types, count, flags, kMbDecodeMask));
        const bool motion = m.forward || m.backward;
        if (motion && pictureStructure != 3)
            w.PutBits(2, uint32_t(m.motionType));
        if (m.quant)
            w.PutBits(5, uint32_t(m.quant));
        if (m.intra || (pictureType == 2 && !m.forward))
            ResetPredictors();
        for (int32_t s = 0; s < 2; ++s)
            if (s ? m.backward : m.forward)
                PutVectors(m, s);
        if (!m.intra) {
            dcPred[0] = dcPred[1] = dcPred[2] = 128;
            if (cbp) {
                Code(Find(cbpCodes, kCbpCount, cbp >> 6));
                if (chromaFormat == 2)
                    w.PutBits(2, uint32_t(cbp >> 4) & 3);
            }
        }
        for (int32_t i = 0; i < BlocksPerMb(); ++i) {
            if (m.intra) {
                const int32_t c = i < 4 ? 0 : 1 + (i & 1);
                PutDc(c, m.dc[i] - dcPred[c]);
                dcPred[c] = m.dc[i];
                PutCoefficients(m.coefficients[i], false);
            } else if (!m.coefficients[i].empty()) {
                PutCoefficients(m.coefficients[i], true);
            }
        }
    }

    void SequenceEnd() { StartCode(kSequenceEndCode); }

    std::vector<uint8_t> Bytes() {
        w.Flush();
        return std::vector<uint8_t>(w.Data(), w.Data() + w.Size());
    }

    int32_t BlocksPerMb() const { return chromaFormat == 1 ? 6 : chromaFormat == 2 ? 8 : 12; }

private:
    static const VlcCode& Find(const VlcCode* table, uint32_t count, int32_t value,
                               int32_t mask = -1) {
        for (uint32_t i = 0; i < count; ++i)
            if ((table[i].value & mask) == value)
                return table[i];
        std::fprintf(stderr, "field writer: no code for value %d\n", value);
        std::abort();
    }
    void Code(const VlcCode& c) { w.PutBits(uint32_t(c.length), uint32_t(c.code)); }

    void ResetPredictors() {
        for (auto& r : pmv)
            for (auto& s : r)
                s[0] = s[1] = 0;
    }

    // One component: the delta from the predictor, folded into the f_code
    // range, as motion_code and motion_residual.
    void PutComponent(int32_t value, int32_t& predictor) {
        const int32_t f = 1 << (fCode - 1);
        int32_t delta = value - predictor;
        if (delta < -16 * f)
            delta += 32 * f;
        if (delta > 16 * f - 1)
            delta -= 32 * f;
        predictor = value;
        if (delta == 0) {
            Code(Find(motionCodes, kMotionCount, 0));
            return;
        }
        const int32_t magnitude = delta < 0 ? -delta : delta;
        const int32_t code = (magnitude - 1) / f + 1;
        Code(Find(motionCodes, kMotionCount, delta < 0 ? -code : code));
        if (f > 1)
            w.PutBits(uint32_t(fCode - 1), uint32_t((magnitude - 1) % f));
    }

    void PutVectors(const Macroblock& m, int32_t s) {
        // A frame picture (frame_pred_frame_dct 1) has one frame vector.
        const bool field = pictureStructure != 3;
        const int32_t motionType = field ? m.motionType : 1;
        const int32_t vectors = motionType == 2 ? 2 : 1;
        for (int32_t r = 0; r < vectors; ++r) {
            const Vector& v = m.vectors[r][s];
            if (field && motionType != 3)
                w.PutBits(1, uint32_t(v.select));
            PutComponent(v.x, pmv[r][s][0]);
            if (motionType == 3)
                Code(Find(dmvectorCodes, kDmvectorCount, m.dmvector[0]));
            PutComponent(v.y, pmv[r][s][1]);
            if (motionType == 3)
                Code(Find(dmvectorCodes, kDmvectorCount, m.dmvector[1]));
        }
        if (motionType != 2) {
            pmv[1][s][0] = pmv[0][s][0];
            pmv[1][s][1] = pmv[0][s][1];
        }
    }

    void PutDc(int32_t component, int32_t diff) {
        int32_t size = 0;
        for (int32_t v = diff < 0 ? -diff : diff; v; v >>= 1)
            ++size;
        Code(Find(component ? dcSizeChromaCodes : dcSizeLumaCodes, kDcSizeCount, size));
        if (size)
            w.PutBits(uint32_t(size), uint32_t(diff < 0 ? diff + (1 << size) - 1 : diff));
    }

    // (run, level) pairs, then End of Block. A non-intra block's first
    // coefficient (0, +-1) has the short code 1s.
    void PutCoefficients(const std::vector<int32_t>& pairs, bool nonIntra) {
        for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
            const int32_t run = pairs[i], level = pairs[i + 1];
            if (nonIntra && i == 0 && run == 0 && (level == 1 || level == -1)) {
                w.PutBits(2, level < 0 ? 3 : 2);
                continue;
            }
            if (const VlcCode* c = dct.Find(run, level)) {
                Code(*c);
            } else {
                w.PutBits(6, 1); // escape: 6-bit run, 12-bit level
                w.PutBits(6, uint32_t(run));
                w.PutBits(12, uint32_t(level) & 0xFFF);
            }
        }
        Code(dctCodesZero[0]);
    }

    CxBitWriter w;
    CxVlcIndex dct;
    int32_t chromaFormat = 1;
    int32_t mbWidth = 0;
    int32_t pictureType = 1, pictureStructure = 3, fCode = 1;
    int32_t pmv[2][2][2] = {};
    int32_t dcPred[3] = {128, 128, 128};
};

} // namespace fieldstream
