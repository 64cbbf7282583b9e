// Random 8x8 blocks for the transform checks (simdcheck and dct_test).
// Coefficient blocks are column-major (index 8u + v), as the engine stores
// them; sample blocks row-major.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

#include "simdcheck_rng.h"

using DctBlock = std::array<int16_t, 64>;

// Zigzag order in the column-major layout.
inline const uint8_t* DctBlockZigzag() {
    static const uint8_t scan[64] = {
        0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
        13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
        51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};
    return scan;
}

// A block as a decoder sees it: DC plus a short run of low-frequency
// coefficients along the zigzag, most of them small; in half of them MPEG-2
// mismatch control has set index 63 to +-1.
inline DctBlock CodedBlock(SimdRng& rng) {
    DctBlock b{};
    b[0] = int16_t(rng.Range(-2048, 2047) / 2);
    const int coded = rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 12);
    for (int i = 1; i <= coded; ++i)
        if (rng.Range(0, 2))
            b[DctBlockZigzag()[i]] = int16_t(rng.Range(-120, 120));
    if (rng.Range(0, 1))
        b[63] = int16_t(rng.Range(0, 1) ? 1 : -1);
    return b;
}

// IDCT input inside the variants' agreement condition: each stored row's
// absolute sum <= 8352. Sparse blocks, low-frequency blocks with the MPEG-2
// mismatch bit at 63, dense blocks, and rows that sit exactly on the bound
// with one or two large values or full-magnitude sign patterns.
inline DctBlock CoefficientBlock(SimdRng& rng) {
    DctBlock b{};
    auto pick = [&](int lo, int hi) { return rng.Range(lo, hi); };
    const int mode = pick(0, 4);
    if (mode == 4) {
        for (int n = pick(1, 10); n > 0; --n)
            b[8 * pick(0, 3) + pick(0, 7)] = int16_t(pick(-600, 600));
        b[63] = int16_t(pick(0, 1) ? 1 : -1);
        return b;
    }
    for (int r = 0; r < 8; ++r) {
        int16_t* row = b.data() + 8 * r;
        if (mode == 0) { // sparse, as after quantisation
            for (int n = pick(0, 3); n > 0; --n)
                row[pick(0, 7)] = int16_t(pick(-300, 300));
        } else if (mode == 1) { // dense in [-2048, 2047], scaled into the bound
            int sum = 0;
            for (int i = 0; i < 8; ++i)
                sum += std::abs(row[i] = int16_t(pick(-2048, 2047)));
            if (sum > 8352)
                for (int i = 0; i < 8; ++i)
                    row[i] = int16_t(row[i] * 8352 / sum);
        } else if (mode == 2) { // all of the bound on one or two positions
            const int a = pick(0, 8352), i = pick(0, 7), j = pick(0, 7);
            row[i] = int16_t(pick(0, 1) ? a : -a);
            if (j != i)
                row[j] = int16_t(pick(0, 1) ? 8352 - a : a - 8352);
        } else { // sign patterns of full magnitude, exactly on the bound
            for (int i = 0; i < 8; ++i)
                row[i] = int16_t(pick(0, 1) ? 1044 : -1044);
        }
    }
    return b;
}

// FDCT input: samples in [-256, 255], a quarter of the blocks at the extremes.
inline DctBlock SampleBlock(SimdRng& rng) {
    DctBlock b;
    const bool extreme = rng.Range(0, 3) == 0;
    for (int16_t& v : b)
        v = int16_t(extreme ? (rng.Range(0, 1) ? 255 : -256) : rng.Range(-256, 255));
    return b;
}

// Outside the agreement condition with the plain variant: any 16-bit words
// (pass 1 saturates), sparse or dense; dense in [-4096, 4095]; or a block
// inside the condition with one word replaced, whose small sums hit exact
// negative halves in both passes.
inline DctBlock AnyBlock(SimdRng& rng) {
    DctBlock b;
    const int mode = rng.Range(0, 3);
    if (mode == 3) {
        b = CoefficientBlock(rng);
        b[rng.Range(0, 63)] = int16_t(rng.Next());
        return b;
    }
    for (int16_t& v : b)
        v = int16_t(mode == 2                           ? rng.Range(-4096, 4095)
                    : mode == 1 && rng.Range(0, 3) != 0 ? 0
                                                        : int32_t(rng.Next()));
    return b;
}
