// Motion compensation kernels of the video decoder: half-sample prediction,
// averaging, residual addition and the intra store. A plain, an SSE2 and an
// AVX2 set give identical results; MotionKernelsFor picks one by the feature
// bits.
#pragma once

#include <cstdint>

// rows x W prediction from src (pitch sp) into dst (pitch dp); rows is even
// and positive (the SIMD forms go two lines at a time and end for any count,
// after two lines for rows <= 2). Half-sample positions: one half flag
// (a + b + 1) >> 1, both (a + b + c + d + 2) >> 2, with b the sample to the
// right or the line below (sp apart). The averaging variants then store
// (dst + p + 1) >> 1.
using PredictFn = void (*)(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows);
// One prediction of two planes alike (Cb and Cr, one offset): rows x 8 from
// srcA into dstA and from srcB into dstB, source and destination lines
// pitch apart; the result of two 8-sample PredictFn calls with dp = sp.
using PredictTwoFn = void (*)(uint8_t* dstA, uint8_t* dstB, const uint8_t* srcA,
                              const uint8_t* srcB, int32_t pitch, int32_t rows);
// One frame prediction of a macroblock with subsampled chroma, lines
// kPictureStride apart in luma and half that in chroma: 16 x 16 from sY into
// dY, 8 x rows from sCb into dCb and from sCr into dCr (rows 8 or 16); the
// result of a 16-sample PredictFn call and a PredictTwoFn call.
using PredictMacroblockFn = void (*)(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, const uint8_t* sY,
                                     const uint8_t* sCb, const uint8_t* sCr);
// 8 x 8: dst = clamp(dst + residual, 0, 255); residual row-major, pitch 8.
using AddResidualFn = void (*)(uint8_t* dst, int32_t dp, const int16_t* residual);
// 8 x 8: dst = clamp(samples, 0, 255).
using PutIntraFn = void (*)(uint8_t* dst, int32_t dp, const int16_t* samples);

struct MotionKernels {
    // [width 16][halfX * 2 + halfY][average]; width 0 is 8 samples.
    PredictFn predict[2][4][2];
    // [halfX * 2 + halfY][average], 8 samples.
    PredictTwoFn predictTwo[4][2];
    // [chroma rows 16][luma halfX * 2 + halfY][chroma halfX * 2 + halfY][average].
    PredictMacroblockFn predictMacroblock[2][4][4][2];
    AddResidualFn addResidual;
    PutIntraFn putIntra;
};

const MotionKernels& PlainMotionKernels();
// The set for the feature bits of the system information: the SSE2 set when
// they hold kCpuMmx and kCpuSse2 (which the processor probe sets only when
// the processor has SSE2 and the system saves its registers) and it is built
// for this processor family (the AVX2 set when kCpuAvx2 is set too), else the
// plain one. Clearing kCpuMmx forces the plain set.
const MotionKernels& MotionKernelsFor(uint32_t cpuFeatures);
// MotionKernelsFor(CxSystemInfo.cpuFeatures), for a new decoder.
const MotionKernels& SelectMotionKernels();
