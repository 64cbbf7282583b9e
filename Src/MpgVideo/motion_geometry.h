// Geometry shared by the frame and field reconstruction: where a reference
// block lies, the halving rules of chroma and dual-prime vectors, and the
// placing of a macroblock's blocks.
#pragma once

#include <cstdint>

#include "mpgmotion.h"

namespace motion {

// Offset in a plane (pitch samples per line; Step 2 reads one field) of a
// rows x cols block whose top-left sample is at column x, line y. The
// block, with the extra column and line of the half-sample positions, is
// moved inside the coded area W x H, keeping the field parity; a vector that
// leaves the picture therefore reads the nearest samples inside it. On
// pictures smaller than one block plus a half-sample line the extra line or
// column comes from the plane beyond the coded area, which the 768 x 576
// plane always has.
template <int Step>
inline int32_t ClampedOffset(int32_t pitch, int32_t W, int32_t H, int32_t x, int32_t y,
                             int32_t cols, int32_t rows, int32_t hx, int32_t hy) {
    const int32_t maxX = W - cols - hx;
    x = x > maxX ? maxX : x;
    x = x < 0 ? 0 : x;
    const int32_t maxY = H - 1 - (rows - 1 + hy) * Step;
    if (Step == 1) {
        y = y > maxY ? maxY : y;
        y = y < 0 ? 0 : y;
    } else {
        if (y > maxY)
            y -= (y - maxY + 1) & ~1;
        if (y < 0)
            y += (1 - y) & ~1;
    }
    return y * pitch + x;
}

// v / 2 truncated toward zero.
inline int32_t HalfTruncated(int32_t v) {
    return (v + (v < 0)) >> 1;
}

// x // 2 with halves rounded away from zero.
inline int32_t HalfAway(int32_t x) {
    return (x + (x > 0) - (x < 0)) / 2;
}

// A vector (half samples) as integer parts and half flags: luma, and chroma
// after the division by the subsampling factor (truncating toward zero).
struct VectorParts {
    int32_t ix, hx, iy, hy;     // luma
    int32_t cix, chx, ciy, chy; // chroma
};

inline VectorParts SplitVector(const int32_t* v, int32_t subX, int32_t subY) {
    const int32_t cvx = subX == 2 ? HalfTruncated(v[0]) : v[0];
    const int32_t cvy = subY == 2 ? HalfTruncated(v[1]) : v[1];
    return {v[0] >> 1, v[0] & 1, v[1] >> 1, v[1] & 1, cvx >> 1, cvx & 1, cvy >> 1, cvy & 1};
}

// Writes the blocks j of a macroblock whose cbp bit 11 - j is set with
// write(j, dst, pitch) (the intra store or the residual addition): luma
// blocks 0..3 at dY + lumaAt(j) with pitch lp, chroma blocks j (Cb) and
// j + 1 (Cr) from 4 to bpm at dCb / dCr + chromaAt(j) with pitch cp. Where
// both blocks j and j + 1 of a pair (luma 0 and 1, 2 and 3; Cb and Cr) are
// set in pairs (a subset of cbp), one write(j, dst, dst1, pitch) writes
// both, j + 1 at dst1.
template <class Write, class LumaAt, class ChromaAt>
inline void WriteBlocks(Write write, int32_t cbp, int32_t pairs, int32_t bpm, uint8_t* dY,
                        int32_t lp, uint8_t* dCb, uint8_t* dCr, int32_t cp, LumaAt lumaAt,
                        ChromaAt chromaAt) {
    auto pair = [&](int32_t j, uint8_t* a, uint8_t* b, int32_t pitch) {
        const int32_t both = 3 << (10 - j);
        if ((pairs & both) == both) {
            write(j, a, b, pitch);
            return;
        }
        if (cbp & (1 << (11 - j)))
            write(j, a, pitch);
        if (cbp & (1 << (10 - j)))
            write(j + 1, b, pitch);
    };
    for (int32_t j = 0; j < 4; j += 2)
        pair(j, dY + lumaAt(j), dY + lumaAt(j + 1), lp);
    for (int32_t j = 4; j < bpm; j += 2) {
        const int32_t o = chromaAt(j);
        pair(j, dCb + o, dCr + o, cp);
    }
}

// WriteBlocks with every pair of cbp written by one write.
template <class Write, class LumaAt, class ChromaAt>
inline void WriteBlocks(Write write, int32_t cbp, int32_t bpm, uint8_t* dY, int32_t lp,
                        uint8_t* dCb, uint8_t* dCr, int32_t cp, LumaAt lumaAt, ChromaAt chromaAt) {
    WriteBlocks(write, cbp, cbp, bpm, dY, lp, dCb, dCr, cp, lumaAt, chromaAt);
}

} // namespace motion
