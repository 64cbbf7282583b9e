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
using motion::HalfTruncated;
using motion::SplitVector;
using motion::VectorParts;
using motion::WriteBlocks;

void MpegVideoDecoder::ReconstructMacroblock() {
    const int32_t chroma = ChromaKind();
    if (pic.picture_structure != kFramePicture) {
        if (chroma == 1)
            ReconstructFieldMacroblockIn<true>();
        else
            ReconstructFieldMacroblockIn<false>();
    } else if (chroma == 1) {
        ReconstructMacroblockIn<1>();
    } else if (chroma == 2) {
        ReconstructMacroblockIn<2>();
    } else {
        ReconstructMacroblockIn<0>();
    }
}

template <int Chroma> void MpegVideoDecoder::ReconstructMacroblockIn() {
    const ChromaGeometry g = ChromaGeometryOf<Chroma>();
    const int32_t sx = g.sx;
    const int32_t sy = g.sy;
    const int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
    const int32_t x0 = mb.mbCol * 16;
    const int32_t y0 = slice.mbRow * 16;
    const int32_t cx0 = x0 >> sx;
    const int32_t cy0 = y0 >> sy;
    uint8_t* const dY = current[0] + y0 * lp + x0;
    uint8_t* const dCb = current[1] + cy0 * cp + cx0;
    uint8_t* const dCr = current[2] + cy0 * cp + cx0;
    const int32_t flags = mb.mbFlags;
    if (flags & kMbIntra) {
        WriteMacroblockBlocks<Chroma, true>(dY, dCb, dCr, 0xFFF);
        return;
    }
    const bool useF = (flags & kMbMotionForward) || pic.picture_coding_type == kPPicture;
    const bool useB = (flags & kMbMotionBackward) != 0;
    if (!useF && !useB)
        return;
    if (!PredictFrameInside<Chroma>(dY, dCb, dCr, useF, useB))
        PredictMacroblock<Chroma>(dY, dCb, dCr, useF, useB);
    if (mb.cbp)
        WriteMacroblockBlocks<Chroma, false>(dY, dCb, dCr, mb.cbp);
}

// The blocks of cbp into the macroblock at dY, dCb, dCr: stored (Intra) or
// added to the prediction there. Out of line: most macroblocks of P and B
// pictures have none, and their prediction keeps its registers.
template <int Chroma, bool Intra>
void MpegVideoDecoder::WriteMacroblockBlocks(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, int32_t cbp) {
    const ChromaGeometry g = ChromaGeometryOf<Chroma>();
    const int32_t sx = g.sx;
    const int32_t sy = g.sy;
    const int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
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
    WriteBlocks(TransformingBlockWriter<Intra>{this}, cbp, cbp & mb.untransformed, g.bpm, dY,
                lumaPitch, dCb, dCr, chromaPitch, lumaOffset, chromaOffset);
}

// The common macroblock of a frame picture: frame prediction from reference
// blocks inside the picture, which need no clamping. Then neither do their
// chroma blocks: with chroma subsampled, a luma block at x in
// [0, W - 16 - hx] puts the chroma one in [0, W / 2 - 8 - chx] (x0 and W are
// multiples of 16), and likewise vertically; unsubsampled, the chroma block
// is the luma one. False, nothing written, for any other macroblock.
template <int Chroma>
inline bool MpegVideoDecoder::PredictFrameInside(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, bool useF,
                                                 bool useB) {
    if (mb.frame_motion_type != kFrameMotionFrame)
        return false;
    const ChromaGeometry g = ChromaGeometryOf<Chroma>();
    const int32_t sx = g.sx, sy = g.sy, subX = g.subX, subY = g.subY;
    if (Chroma == 0 && (subX != 1 << sx || subY != 1 << sy))
        return false;
    const int32_t x0 = mb.mbCol * 16, y0 = slice.mbRow * 16;
    const int32_t maxX = seq.mbWidth * 16 - 16, maxY = seq.mbHeight * 16 - 16;
    const MotionKernels& k = *kernels;
    constexpr int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
    const int32_t lo0 = y0 * lp + x0, co0 = (y0 >> sy) * cp + (x0 >> sx);
    if constexpr (Chroma != 0) {
        // Both vectors before the first call, which may write anything the
        // checks read. A block at x = x0 + (vx >> 1) with the half-sample
        // column hx = vx & 1 lies inside when 0 <= x and x + hx <= maxX, that
        // is 0 <= 2 * x0 + vx <= 2 * maxX (in half samples); likewise y.
        const int32_t fx = useF ? mb.vector[0][0][0] : 0, fy = useF ? mb.vector[0][0][1] : 0;
        const int32_t bx = useB ? mb.vector[0][1][0] : 0, by = useB ? mb.vector[0][1][1] : 0;
        const uint32_t limX = static_cast<uint32_t>(2 * maxX),
                       limY = static_cast<uint32_t>(2 * maxY);
        auto inside = [&](int32_t vx, int32_t vy) {
            return static_cast<uint32_t>(2 * x0 + vx) <= limX &&
                   static_cast<uint32_t>(2 * y0 + vy) <= limY;
        };
        if ((useF && !inside(fx, fy)) || (useB && !inside(bx, by)))
            return false;
        auto predict = [&](uint8_t* const* ref, int32_t vx, int32_t vy, int32_t avg) {
            const FramePrediction p = FramePredictionOf<Chroma>(vx, vy, avg);
            p.run(dY, dCb, dCr, ref[0] + lo0 + p.lo, ref[1] + co0 + p.co, ref[2] + co0 + p.co);
        };
        if (useF)
            predict(forward, fx, fy, 0);
        if (useB)
            predict(backward, bx, by, useF);
        return true;
    }
    auto inside = [&](const int32_t* v) {
        const int32_t x = x0 + (v[0] >> 1), y = y0 + (v[1] >> 1);
        return x >= 0 && y >= 0 && x <= maxX - (v[0] & 1) && y <= maxY - (v[1] & 1);
    };
    if ((useF && !inside(mb.vector[0][0])) || (useB && !inside(mb.vector[0][1])))
        return false;
    const int32_t wideC = sx == 0, crows = 16 >> sy;
    auto predict = [&](uint8_t* const* ref, const int32_t* v, int32_t avg) {
        const int32_t vx = v[0], vy = v[1];
        const int32_t cvx = subX == 2 ? HalfTruncated(vx) : vx;
        const int32_t cvy = subY == 2 ? HalfTruncated(vy) : vy;
        const int32_t h = (cvx & 1) * 2 + (cvy & 1);
        const int32_t co = co0 + (cvy >> 1) * cp + (cvx >> 1);
        k.predict[1][(vx & 1) * 2 + (vy & 1)][avg](
            dY, lp, ref[0] + lo0 + (vy >> 1) * lp + (vx >> 1), lp, 16);
        if (wideC) {
            k.predict[1][h][avg](dCb, cp, ref[1] + co, cp, crows);
            k.predict[1][h][avg](dCr, cp, ref[2] + co, cp, crows);
        } else {
            k.predictTwo[h][avg](dCb, dCr, ref[1] + co, ref[2] + co, cp, crows);
        }
    };
    if (useF)
        predict(forward, mb.vector[0][0], 0);
    if (useB)
        predict(backward, mb.vector[0][1], useF ? 1 : 0);
    return true;
}

// Skipped macroblocks first..last of a B frame picture: all take the frame
// prediction of mb.vector[0] in the directions of mb.mbFlags, without blocks,
// so the kernels and the vectors' offsets are found once for the run; a
// macroblock whose reference blocks leave the picture is clamped by
// PredictMacroblock (mb.mbCol and slice.mbRow are left at the last of those).
template <int Chroma> void MpegVideoDecoder::PredictSkippedRun(int32_t first, int32_t last) {
    static_assert(Chroma != 0);
    const ChromaGeometry g = ChromaGeometryOf<Chroma>();
    const int32_t sx = g.sx, sy = g.sy;
    constexpr int32_t lp = kPictureStride;
    const int32_t cp = kPictureStride >> sx;
    const int32_t flags = mb.mbFlags;
    const bool useF = (flags & kMbMotionForward) != 0;
    const bool useB = (flags & kMbMotionBackward) != 0;
    const int32_t fx = useF ? mb.vector[0][0][0] : 0, fy = useF ? mb.vector[0][0][1] : 0;
    const int32_t bx = useB ? mb.vector[0][1][0] : 0, by = useB ? mb.vector[0][1][1] : 0;
    const FramePrediction pf = FramePredictionOf<Chroma>(fx, fy, 0);
    const FramePrediction pb = FramePredictionOf<Chroma>(bx, by, useF);
    const uint32_t limX = static_cast<uint32_t>(2 * (seq.mbWidth * 16 - 16));
    const uint32_t limY = static_cast<uint32_t>(2 * (seq.mbHeight * 16 - 16));
    const int32_t width = seq.mbWidth;
    int32_t col = first % width, row = first / width;
    for (int32_t a = first; a <= last; ++a) {
        const int32_t x0 = col * 16, y0 = row * 16;
        const int32_t lo0 = y0 * lp + x0, co0 = (y0 >> sy) * cp + (x0 >> sx);
        uint8_t* const dY = current[0] + lo0;
        uint8_t* const dCb = current[1] + co0;
        uint8_t* const dCr = current[2] + co0;
        // As PredictFrameInside tests it.
        auto inside = [&](int32_t vx, int32_t vy) {
            return static_cast<uint32_t>(2 * x0 + vx) <= limX &&
                   static_cast<uint32_t>(2 * y0 + vy) <= limY;
        };
        if ((!useF || inside(fx, fy)) && (!useB || inside(bx, by))) {
            if (useF)
                pf.run(dY, dCb, dCr, forward[0] + lo0 + pf.lo, forward[1] + co0 + pf.co,
                       forward[2] + co0 + pf.co);
            if (useB)
                pb.run(dY, dCb, dCr, backward[0] + lo0 + pb.lo, backward[1] + co0 + pb.co,
                       backward[2] + co0 + pb.co);
        } else {
            mb.mbCol = col;
            slice.mbRow = row;
            PredictMacroblock<Chroma>(dY, dCb, dCr, useF, useB);
        }
        if (++col == width) {
            col = 0;
            ++row;
        }
    }
}

// Every prediction (useF forward, useB backward) of a frame picture's
// non-intra macroblock into dY, dCb, dCr, clamped to the coded picture.
template <int Chroma>
void MpegVideoDecoder::PredictMacroblock(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, bool useF,
                                         bool useB) {
    const MotionKernels& k = *kernels;
    const ChromaGeometry g = ChromaGeometryOf<Chroma>();
    const int32_t sx = g.sx, sy = g.sy;
    const int32_t lp = kPictureStride, cp = kPictureStride >> sx;
    const int32_t x0 = mb.mbCol * 16, y0 = slice.mbRow * 16, cx0 = x0 >> sx, cy0 = y0 >> sy;
    const int32_t W = seq.mbWidth * 16;
    const int32_t H = seq.mbHeight * 16;
    const int32_t CW = W >> sx;
    const int32_t CH = H >> sy;
    const int32_t wideC = sx == 0;
    const int32_t crows = 16 >> sy;
    const int32_t subX = g.subX;
    const int32_t subY = g.subY;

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
}

template void MpegVideoDecoder::ReconstructMacroblockIn<0>();
template void MpegVideoDecoder::ReconstructMacroblockIn<1>();
template void MpegVideoDecoder::ReconstructMacroblockIn<2>();
template void MpegVideoDecoder::PredictSkippedRun<1>(int32_t, int32_t);
template void MpegVideoDecoder::PredictSkippedRun<2>(int32_t, int32_t);
