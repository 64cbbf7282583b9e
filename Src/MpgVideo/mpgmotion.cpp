// Macroblock reconstruction of frame pictures (field pictures: see
// fieldpicture.cpp): intra store, frame, field and dual-prime prediction with
// half-sample averaging, residual addition. No
// failure paths: every prediction is clamped to the coded picture area.
//
// Predictions are written straight into the current frame (never a
// reference): the first direction is stored, the second averaged into it as
// (a + b + 1) >> 1, then the residual of each coded block is added with
// clamping, which equals averaging in separate buffers first.
#include "mpgmotion.h"

#include "motion_geometry.h"
#include "mviddec.h"

using motion::ClampedOffset;
using motion::HalfAway;
using motion::SplitVector;
using motion::VectorParts;
using motion::WriteBlocks;

void MpegVideoDecoder::ReconstructMacroblock() {
    const bool chroma420 = seq.chromaShiftX == 1 && seq.chromaShiftY == 1 && seq.blocksPerMb == 6;
    if (pic.picture_structure != kFramePicture) {
        if (chroma420)
            ReconstructFieldMacroblockIn<true>();
        else
            ReconstructFieldMacroblockIn<false>();
    } else if (chroma420) {
        ReconstructMacroblockIn<true>();
    } else {
        ReconstructMacroblockIn<false>();
    }
}

// Chroma420: 4:2:0, the chroma geometry as constants (frame and field pictures).
template <bool Chroma420> void MpegVideoDecoder::ReconstructMacroblockIn() {
    const MotionKernels& k = *kernels;
    const int32_t sx = Chroma420 ? 1 : seq.chromaShiftX;
    const int32_t sy = Chroma420 ? 1 : seq.chromaShiftY;
    const int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
    const int32_t x0 = mb.mbCol * 16;
    const int32_t y0 = slice.mbRow * 16;
    const int32_t cx0 = x0 >> sx;
    const int32_t cy0 = y0 >> sy;
    uint8_t* const dY = current[0] + y0 * lp + x0;
    uint8_t* const dCb = current[1] + cy0 * cp + cx0;
    uint8_t* const dCr = current[2] + cy0 * cp + cx0;
    const int32_t bpm = Chroma420 ? 6 : seq.blocksPerMb;
    // Field DCT: luma block j holds lines (j >> 1) + 2i; chroma likewise when
    // it is 16 lines high (4:2:2, 4:4:4).
    const bool fieldDct = mb.dct_type != 0;
    const bool chromaFieldDct = fieldDct && sy == 0;
    const int32_t lumaPitch = fieldDct ? 2 * lp : lp;
    const int32_t chromaPitch = chromaFieldDct ? 2 * cp : cp;
    auto lumaOffset = [&](int32_t j) {
        return (fieldDct ? (j >> 1) * lp : 8 * (j >> 1) * lp) + 8 * (j & 1);
    };
    auto chromaOffset = [&](int32_t j) {
        const int32_t r = (j >> 1) & 1;
        return (chromaFieldDct ? r * cp : 8 * r * cp) + ((j & 8) >> sx);
    };
    const BlockWriter<true> writeIntra{this};
    const BlockWriter<false> addResidual{this};

    if (mb.mbFlags & kMbIntra) {
        WriteBlocks(writeIntra, 0xFFF, bpm, dY, lumaPitch, dCb, dCr, chromaPitch, lumaOffset,
                    chromaOffset);
        return;
    }

    const bool useF = (mb.mbFlags & kMbMotionForward) || pic.picture_coding_type == kPPicture;
    const bool useB = (mb.mbFlags & kMbMotionBackward) != 0;
    if (!useF && !useB)
        return;

    const int32_t W = seq.mbWidth * 16;
    const int32_t H = seq.mbHeight * 16;
    const int32_t CW = W >> sx;
    const int32_t CH = H >> sy;
    const int32_t wideC = sx == 0;
    const int32_t crows = 16 >> sy;
    const int32_t subX = Chroma420 ? 2 : seq.chromaSubsamplingX;
    const int32_t subY = Chroma420 ? 2 : seq.chromaSubsamplingY;

    // One prediction of the whole macroblock (field < 0) or of one field of it
    // (rows f, f + 2, ... of the destination) from field sel of ref.
    const int32_t ccols = wideC ? 16 : 8;
    auto predict = [&](uint8_t** ref, const int32_t* v, int32_t field, int32_t sel, int32_t avg) {
        const VectorParts q = SplitVector(v, subX, subY);
        const int32_t ix = q.ix, hx = q.hx, iy = q.iy, hy = q.hy;
        const int32_t cix = q.cix, chx = q.chx, ciy = q.ciy, chy = q.chy;
        const PredictFn luma = k.predict[1][hx * 2 + hy][avg];
        // Cb and Cr from offset co into dCb / dCr + d: one pair call when 8 wide.
        auto chroma = [&](int32_t d, int32_t co, int32_t pitch, int32_t rows) {
            const int32_t h = chx * 2 + chy;
            if (wideC) {
                k.predict[1][h][avg](dCb + d, pitch, ref[1] + co, pitch, rows);
                k.predict[1][h][avg](dCr + d, pitch, ref[2] + co, pitch, rows);
            } else {
                k.predictTwo[h][avg](dCb + d, dCr + d, ref[1] + co, ref[2] + co, pitch, rows);
            }
        };
        if (field < 0) {
            luma(dY, lp, ref[0] + ClampedOffset<1>(lp, W, H, x0 + ix, y0 + iy, 16, 16, hx, hy), lp,
                 16);
            const int32_t co =
                ClampedOffset<1>(cp, CW, CH, cx0 + cix, cy0 + ciy, ccols, crows, chx, chy);
            chroma(0, co, cp, crows);
        } else {
            const int32_t lo =
                ClampedOffset<2>(lp, W, H, x0 + ix, y0 + 2 * iy + sel, 16, 8, hx, hy);
            luma(dY + field * lp, 2 * lp, ref[0] + lo, 2 * lp, 8);
            const int32_t co = ClampedOffset<2>(cp, CW, CH, cx0 + cix, cy0 + 2 * ciy + sel, ccols,
                                                crows / 2, chx, chy);
            chroma(field * cp, co, 2 * cp, crows / 2);
        }
    };

    switch (mb.frame_motion_type) {
    case kFrameMotionDualPrime: {
        // Dual prime: each field averages the same-parity prediction with
        // vector 0 and the opposite-parity one with the derived vector.
        const int32_t m1 = pic.top_field_first ? 1 : 3;
        const int32_t m2 = pic.top_field_first ? 3 : 1;
        const int32_t* v0 = mb.vector[0][0];
        mb.vector[2][0][0] = HalfAway(v0[0] * m1) + mb.dmvector[0];
        mb.vector[2][0][1] = HalfAway(v0[1] * m1) + mb.dmvector[1] - 1;
        mb.vector[3][0][0] = HalfAway(v0[0] * m2) + mb.dmvector[0];
        mb.vector[3][0][1] = HalfAway(v0[1] * m2) + mb.dmvector[1] + 1;
        for (int32_t f = 0; f < 2; ++f) {
            predict(forward, v0, f, f, 0);
            predict(forward, mb.vector[2 + f][0], f, f ^ 1, 1);
        }
        break;
    }
    case kFrameMotionField: {
        int32_t avg = 0;
        for (int32_t s = 0; s < 2; ++s) {
            if (!(s ? useB : useF))
                continue;
            uint8_t** ref = s ? backward : forward;
            for (int32_t f = 0; f < 2; ++f)
                predict(ref, mb.vector[f][s], f, mb.motion_vertical_field_select[f][s], avg);
            avg = 1;
        }
        break;
    }
    default: {
        int32_t avg = 0;
        for (int32_t s = 0; s < 2; ++s) {
            if (!(s ? useB : useF))
                continue;
            predict(s ? backward : forward, mb.vector[0][s], -1, 0, avg);
            avg = 1;
        }
        break;
    }
    }

    if (mb.cbp)
        WriteBlocks(addResidual, mb.cbp, bpm, dY, lumaPitch, dCb, dCr, chromaPitch, lumaOffset,
                    chromaOffset);
}
