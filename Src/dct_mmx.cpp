// MMX 8x8 IDCT and FDCT: the arithmetic of the plain classes in dct.cpp, four
// 16-bit lanes at a time. Products and sums are formed by pmaddwd into 32-bit
// lanes (modulo 2^32, as in the plain code); pass results are narrowed with
// signed saturation, which equals the plain code's low 16 bits whenever every
// pass-1 result fits in 16 bits. Every routine ends with EMMS.
#pragma GCC target("mmx")

#include "dct.h"

#include "dct_consts.h"

#include <cstring>
#include <mmintrin.h>

namespace {

using namespace cxdct;

// Constant vectors, lane 0 first, in the module's read-only data.
struct alignas(8) Words {
    int16_t w[4];
};
struct alignas(8) Dwords {
    int32_t d[2];
};

constexpr int16_t W(int32_t v) {
    return int16_t(v);
}

// IDCT, for the operand pairs a04 = [x0 x4 x0 x4], b26 = [x2 x6 x2 x6],
// a15 = [x1 x5 x1 x5], b37 = [x3 x7 x3 x7]:
//   [E0 E1] = a04 . kIdctE01a + b26 . kIdctE01b   (E0 = e0 + a, E1 = e1 + b)
//   [E2 E3] = a04 . kIdctE23a + b26 . kIdctE23b   (E2 = e1 - b, E3 = e0 - a)
//   [o0 o1] = a15 . kIdctO01a + b37 . kIdctO01b
//   [o2 o3] = a15 . kIdctO23a + b37 . kIdctO23b
const Words kIdctE01a = {{W(kC4), W(kC4), W(kC4), W(-kC4)}};
const Words kIdctE01b = {{W(kC2), W(kC6), W(kC6), W(-kC2)}};
const Words kIdctE23a = {{W(kC4), W(-kC4), W(kC4), W(kC4)}};
const Words kIdctE23b = {{W(-kC6), W(kC2), W(-kC2), W(-kC6)}};
const Words kIdctO01a = {{W(kC1), W(kC5), W(kC3), W(-kC1)}};
const Words kIdctO01b = {{W(kC3), W(kC7), W(-kC7), W(-kC5)}};
const Words kIdctO23a = {{W(kC5), W(kC7), W(kC7), W(kC3)}};
const Words kIdctO23b = {{W(-kC1), W(kC3), W(-kC5), W(-kC1)}};

// FDCT, for s01 = [s0 s1 s0 s1], s23 = [s2 s3 s2 s3], d01, d23 likewise:
//   [y0 y2] = s01 . kFdctY02a + s23 . kFdctY02b
//   [y4 y6] = s01 . kFdctY46a + s23 . kFdctY46b
//   [y1 y3] = d01 . kFdctY13a + d23 . kFdctY13b
//   [y5 y7] = d01 . kFdctY57a + d23 . kFdctY57b
const Words kFdctY02a = {{W(kC4), W(kC4), W(kC2), W(kC6)}};
const Words kFdctY02b = {{W(kC4), W(kC4), W(-kC6), W(-kC2)}};
const Words kFdctY46a = {{W(kC4), W(-kC4), W(kC6), W(-kC2)}};
const Words kFdctY46b = {{W(-kC4), W(kC4), W(kC2), W(-kC6)}};
const Words kFdctY13a = {{W(kC1), W(kC3), W(kC3), W(-kC7)}};
const Words kFdctY13b = {{W(kC5), W(kC7), W(-kC1), W(-kC5)}};
const Words kFdctY57a = {{W(kC5), W(-kC1), W(kC7), W(-kC5)}};
const Words kFdctY57b = {{W(kC7), W(kC3), W(kC3), W(-kC1)}};

// Rounding terms 2^(k-1) for the two passes.
const Dwords kRound12 = {{2048, 2048}};
const Dwords kRound18 = {{131072, 131072}};

// Compare-free clamps: v + 0x8000 (wrapping), +us hiPad, -us loPad, + bias
// (wrapping) maps every 16-bit v to [-256, 255] (IDCT) or [-2048, 2047] (FDCT).
const Words kClampFlip = {{W(0x8000), W(0x8000), W(0x8000), W(0x8000)}};
const Words kIdctClampHi = {{W(0x7F00), W(0x7F00), W(0x7F00), W(0x7F00)}};
const Words kIdctClampLo = {{W(0xFE00), W(0xFE00), W(0xFE00), W(0xFE00)}};
const Words kIdctClampOut = {{W(0xFF00), W(0xFF00), W(0xFF00), W(0xFF00)}};
const Words kFdctClampHi = {{W(0x7800), W(0x7800), W(0x7800), W(0x7800)}};
const Words kFdctClampLo = {{W(0xF000), W(0xF000), W(0xF000), W(0xF000)}};
const Words kFdctClampOut = {{W(0xF800), W(0xF800), W(0xF800), W(0xF800)}};

inline __m64 Load(const void* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

inline void Store(void* p, __m64 v) {
    std::memcpy(p, &v, 8);
}

inline __m64 Madd(__m64 pairs, const Words& k) {
    return _mm_madd_pi16(pairs, Load(&k));
}

// R_k on both 32-bit lanes: (s + 2^(k-1) + (s < 0 ? -1 : 0)) >> k.
template <int k> inline __m64 Round(__m64 s) {
    const Dwords& half = k == 12 ? kRound12 : kRound18;
    __m64 t = _mm_add_pi32(s, _mm_srai_pi32(s, 31));
    return _mm_srai_pi32(_mm_add_pi32(t, Load(&half)), k);
}

// [a1 a0 a3 a2] from [a0 a1 a2 a3]: swaps the words of each 32-bit lane.
inline __m64 SwapWordPairs(__m64 v) {
    return _mm_or_si64(_mm_srli_pi32(v, 16), _mm_slli_pi32(v, 16));
}

// 1-D inverse transform of one row, lo = [x0 x1 x2 x3], hi = [x4 x5 x6 x7],
// into lo = [y0 y1 y2 y3], hi = [y4 y5 y6 y7], saturated to 16 bits.
template <int k> inline void IdctRow(__m64& lo, __m64& hi) {
    __m64 a = _mm_unpacklo_pi16(lo, hi); // x0 x4 x1 x5
    __m64 b = _mm_unpackhi_pi16(lo, hi); // x2 x6 x3 x7
    __m64 a04 = _mm_unpacklo_pi32(a, a), a15 = _mm_unpackhi_pi32(a, a);
    __m64 b26 = _mm_unpacklo_pi32(b, b), b37 = _mm_unpackhi_pi32(b, b);
    __m64 e01 = _mm_add_pi32(Madd(a04, kIdctE01a), Madd(b26, kIdctE01b));
    __m64 e23 = _mm_add_pi32(Madd(a04, kIdctE23a), Madd(b26, kIdctE23b));
    __m64 o01 = _mm_add_pi32(Madd(a15, kIdctO01a), Madd(b37, kIdctO01b));
    __m64 o23 = _mm_add_pi32(Madd(a15, kIdctO23a), Madd(b37, kIdctO23b));
    __m64 y01 = Round<k>(_mm_add_pi32(e01, o01));
    __m64 y76 = Round<k>(_mm_sub_pi32(e01, o01));
    __m64 y23 = Round<k>(_mm_add_pi32(e23, o23));
    __m64 y54 = Round<k>(_mm_sub_pi32(e23, o23));
    lo = _mm_packs_pi32(y01, y23);                // y0 y1 y2 y3
    hi = SwapWordPairs(_mm_packs_pi32(y54, y76)); // y5 y4 y7 y6 -> y4 y5 y6 y7
}

// 1-D forward transform of one row, same layout as IdctRow.
template <int k> inline void FdctRow(__m64& lo, __m64& hi) {
    // Reverse hi to [x7 x6 x5 x4]: swap the 32-bit halves, then the word pairs.
    __m64 r = SwapWordPairs(_mm_or_si64(_mm_srli_si64(hi, 32), _mm_slli_si64(hi, 32)));
    __m64 s = _mm_add_pi16(lo, r); // s0 s1 s2 s3
    __m64 d = _mm_sub_pi16(lo, r); // d0 d1 d2 d3
    __m64 s01 = _mm_unpacklo_pi32(s, s), s23 = _mm_unpackhi_pi32(s, s);
    __m64 d01 = _mm_unpacklo_pi32(d, d), d23 = _mm_unpackhi_pi32(d, d);
    __m64 y02 = Round<k>(_mm_add_pi32(Madd(s01, kFdctY02a), Madd(s23, kFdctY02b)));
    __m64 y46 = Round<k>(_mm_add_pi32(Madd(s01, kFdctY46a), Madd(s23, kFdctY46b)));
    __m64 y13 = Round<k>(_mm_add_pi32(Madd(d01, kFdctY13a), Madd(d23, kFdctY13b)));
    __m64 y57 = Round<k>(_mm_add_pi32(Madd(d01, kFdctY57a), Madd(d23, kFdctY57b)));
    __m64 even = _mm_packs_pi32(y02, y46); // y0 y2 y4 y6
    __m64 odd = _mm_packs_pi32(y13, y57);  // y1 y3 y5 y7
    lo = _mm_unpacklo_pi16(even, odd);
    hi = _mm_unpackhi_pi16(even, odd);
}

// Transposes the 4x4 word matrix r0..r3 (one row per register).
inline void Transpose4(__m64& r0, __m64& r1, __m64& r2, __m64& r3) {
    __m64 t0 = _mm_unpacklo_pi16(r0, r1); // a0 b0 a1 b1
    __m64 t1 = _mm_unpackhi_pi16(r0, r1); // a2 b2 a3 b3
    __m64 t2 = _mm_unpacklo_pi16(r2, r3); // c0 d0 c1 d1
    __m64 t3 = _mm_unpackhi_pi16(r2, r3); // c2 d2 c3 d3
    r0 = _mm_unpacklo_pi32(t0, t2);       // a0 b0 c0 d0
    r1 = _mm_unpackhi_pi32(t0, t2);
    r2 = _mm_unpacklo_pi32(t1, t3);
    r3 = _mm_unpackhi_pi32(t1, t3);
}

// Transposes the 8x8 block in place: the diagonal quadrants in place, the two
// off-diagonal quadrants transposed and swapped.
inline void Transpose8(int16_t* b) {
    for (int q = 0; q < 2; ++q) {
        int16_t* p = b + 36 * q; // quadrant (0,0) or (1,1)
        __m64 r0 = Load(p), r1 = Load(p + 8), r2 = Load(p + 16), r3 = Load(p + 24);
        Transpose4(r0, r1, r2, r3);
        Store(p, r0), Store(p + 8, r1), Store(p + 16, r2), Store(p + 24, r3);
    }
    int16_t* p = b + 4;  // quadrant (0,1)
    int16_t* q = b + 32; // quadrant (1,0)
    __m64 a0 = Load(p), a1 = Load(p + 8), a2 = Load(p + 16), a3 = Load(p + 24);
    __m64 c0 = Load(q), c1 = Load(q + 8), c2 = Load(q + 16), c3 = Load(q + 24);
    Transpose4(a0, a1, a2, a3);
    Transpose4(c0, c1, c2, c3);
    Store(q, a0), Store(q + 8, a1), Store(q + 16, a2), Store(q + 24, a3);
    Store(p, c0), Store(p + 8, c1), Store(p + 16, c2), Store(p + 24, c3);
}

// v clamped to the range that (hiPad, loPad, out) select, see kClampFlip.
inline __m64 Clamp(__m64 v, const Words& hiPad, const Words& loPad, const Words& out) {
    v = _mm_add_pi16(v, Load(&kClampFlip));
    v = _mm_subs_pu16(_mm_adds_pu16(v, Load(&hiPad)), Load(&loPad));
    return _mm_add_pi16(v, Load(&out));
}

} // namespace

void CxIdctMmx::Transform(int16_t* block) {
    // Pass 1 with the row shortcuts: an all-zero row stays as it is; a row with
    // zeros at 1..7 becomes eight copies of R12(x0 * c4).
    for (int16_t* row = block; row != block + 64; row += 8) {
        uint32_t w[4]; // little-endian: row[0] in bits 0..15 of w[0]
        std::memcpy(w, row, 16);
        if (((w[0] >> 16) | w[1] | w[2] | w[3]) == 0) {
            if (row[0] != 0) {
                int32_t v = RoundShift<12>(uint32_t(row[0]) * uint32_t(kC4));
                v = v < -32768 ? -32768 : v > 32767 ? 32767 : v; // saturate as packssdw
                __m64 dc = _mm_set1_pi16(int16_t(v));
                Store(row, dc);
                Store(row + 4, dc);
            }
            continue;
        }
        __m64 l = Load(row), h = Load(row + 4);
        IdctRow<12>(l, h);
        Store(row, l);
        Store(row + 4, h);
    }
    Transpose8(block);
    for (int16_t* row = block; row != block + 64; row += 8) {
        __m64 l = Load(row), h = Load(row + 4);
        IdctRow<18>(l, h);
        Store(row, Clamp(l, kIdctClampHi, kIdctClampLo, kIdctClampOut));
        Store(row + 4, Clamp(h, kIdctClampHi, kIdctClampLo, kIdctClampOut));
    }
    _mm_empty();
}

void CxFdctMmx::Transform(int16_t* block) {
    for (int16_t* row = block; row != block + 64; row += 8) {
        __m64 l = Load(row), h = Load(row + 4);
        FdctRow<12>(l, h);
        Store(row, l);
        Store(row + 4, h);
    }
    Transpose8(block);
    for (int16_t* row = block; row != block + 64; row += 8) {
        __m64 l = Load(row), h = Load(row + 4);
        FdctRow<18>(l, h);
        Store(row, Clamp(l, kFdctClampHi, kFdctClampLo, kFdctClampOut));
        Store(row + 4, Clamp(h, kFdctClampHi, kFdctClampLo, kFdctClampOut));
    }
    _mm_empty();
}
