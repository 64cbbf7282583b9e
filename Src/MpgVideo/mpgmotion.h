// Motion compensation kernels of the video decoder: half-sample prediction,
// averaging, residual addition and the intra store. A plain and an SSE2 set
// give identical results; SelectMotionKernels picks one.
#pragma once

#include <cstdint>

// rows x W prediction from src (pitch sp) into dst (pitch dp). Half-sample
// positions: one half flag (a + b + 1) >> 1, both (a + b + c + d + 2) >> 2,
// with b the sample to the right or the line below (sp apart). The
// averaging variants then store (dst + p + 1) >> 1.
using PredictFn = void (*)(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows);
// 8 x 8: dst = clamp(dst + residual, 0, 255); residual row-major, pitch 8.
using AddResidualFn = void (*)(uint8_t* dst, int32_t dp, const int16_t* residual);
// 8 x 8: dst = clamp(samples, 0, 255).
using PutIntraFn = void (*)(uint8_t* dst, int32_t dp, const int16_t* samples);

struct MotionKernels {
    // [width 16][halfX * 2 + halfY][average]; width 0 is 8 samples.
    PredictFn predict[2][4][2];
    AddResidualFn addResidual;
    PutIntraFn putIntra;
};

const MotionKernels& PlainMotionKernels();
// The SSE2 set when the processor has it and CxSystemInfo has MMX (tests clear
// that bit to force the plain set), else the plain one.
const MotionKernels& SelectMotionKernels();
