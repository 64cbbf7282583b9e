// 8x8 inverse and forward DCT: separable fixed-point transforms with 14-bit
// cosine constants and rounding half away from zero, in a plain, an MMX and an
// SSE2 variant (and an AVX2 IDCT) that give identical results on every block
// the system feeds them. The SIMD variants narrow with saturation and agree
// with each other on every block.
//
// Block layouts (64 signed 16-bit values, transformed in place, no alignment
// required):
//   sample block      (IDCT output, FDCT input):  row y, column x at 8*y + x;
//   coefficient block (IDCT input, FDCT output):  horizontal frequency u,
//                     vertical frequency v at 8*u + v (column-major).
// Ranges: IDCT input [-2048, 2047] -> output clamped to [-256, 255];
//         FDCT input [-256, 255]   -> output clamped to [-2048, 2047].
// The variants agree on every FDCT input in range and on every IDCT block
// whose stored rows (indices 8r..8r+7) each have absolute sums <= 8352.
#pragma once

#include <cstdint>

// A stateless transform object. Owners call Release (after testing for null),
// never delete.
class CxDct {
public:
    virtual ~CxDct();
    // Destroys this object.
    virtual void Release();
    // The in-place transform of one block of 64 values.
    virtual void Transform(int16_t* block) = 0;
    // Inverse transforms: the transform of block written into 8 x 8 samples
    // at dst, rows pitch bytes apart, without the round trip through block
    // (left undefined): TransformAdd stores clamp(dst + t, 0, 255),
    // TransformPut clamp(t, 0, 255), t the block Transform would give. These
    // do that (Transform, then the sums); the SIMD IDCTs write from their
    // registers.
    virtual void TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch);
    virtual void TransformPut(int16_t* block, uint8_t* dst, int32_t pitch);
    // Two blocks at once: TransformAdd (TransformPut) of a into dstA and of b
    // into dstB, both with pitch; the blocks' 8 x 8 samples must not overlap.
    // These call the one-block form twice; the AVX2 IDCT transforms both in
    // one pass, fastest where dstB is dstA + 8 (two blocks side by side).
    virtual void TransformAddPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                                  int32_t pitch);
    virtual void TransformPutPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                                  int32_t pitch);
};

class CxIdctPlain : public CxDct {
public:
    void Transform(int16_t* block) override;
};

class CxIdctMmx : public CxDct {
public:
    void Transform(int16_t* block) override;
};

class CxIdctSse2 : public CxDct {
public:
    void Transform(int16_t* block) override;
    void TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch) override;
    void TransformPut(int16_t* block, uint8_t* dst, int32_t pitch) override;
};

class CxIdctAvx2 : public CxDct {
public:
    void Transform(int16_t* block) override;
    void TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch) override;
    void TransformPut(int16_t* block, uint8_t* dst, int32_t pitch) override;
    void TransformAddPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                          int32_t pitch) override;
    void TransformPutPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                          int32_t pitch) override;
};

class CxFdctPlain : public CxDct {
public:
    void Transform(int16_t* block) override;
};

class CxFdctMmx : public CxDct {
public:
    void Transform(int16_t* block) override;
};

class CxFdctSse2 : public CxDct {
public:
    void Transform(int16_t* block) override;
};

// Factories: with kCpuMmx in CxSystemInfo.cpuFeatures, the AVX2 object (IDCT
// only) when kCpuSse2 and kCpuAvx2 are set too, else the SSE2 object when
// kCpuSse2 is set, else the MMX one; without kCpuMmx the plain one (so
// clearing kCpuMmx forces the plain path). A failed SIMD creation falls back
// silently to the next narrower variant. Throw CxException kCxLibraryError /
// kCxErrCreateFailed when not even the plain object can be made.
CxDct* CreateIdct();
CxDct* CreateFdct();
