// AVX2 8x8 IDCT: the SSE2 class's arithmetic (dct_sse2.cpp), two rows or two
// column halves per register, so it gives the SSE2 (and MMX) class's results
// on every block and the plain class's wherever every pass-1 result fits in
// 16 bits.
//
//   pass 1: rows r and r+1 of the block in one register, each 128-bit lane
//     transformed as the SSE2 class transforms one row (results in the lane
//     order 0 1 2 3 7 6 5 4);
//   pass 2: each pass-1 row P_i is spread as [P_i columns 0..3 | columns
//     4..7], so that unpacking two of them gives both halves of the SSE2
//     class's interleaved pairs in one register and every pmaddwd, add and
//     rounding covers all eight columns;
//   the results of two outputs share a register after packing, and a 4x4
//   interleave per lane followed by lane swaps stores the rows.
// Rows known to be zero (from the coefficients' row masks) drop out of both
// passes; their terms would add zero.
#pragma GCC target("avx2")

#include "dct.h"

#include "dct_consts.h"

#include <immintrin.h>

// clang takes the instruction set per function instead of the GCC pragma.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

using namespace cxdct;

constexpr int32_t WordPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 |
                                (static_cast<uint32_t>(lo) & 0xFFFF));
}

// (a, b) in every 32-bit lane: pmaddwd with [x y] lanes gives x*a + y*b.
inline __m256i Pair(int32_t a, int32_t b) {
    return _mm256_set1_epi32(WordPair(a, b));
}

// The same 8 words in both lanes.
inline __m256i Row(int16_t w0, int16_t w1, int16_t w2, int16_t w3, int16_t w4, int16_t w5,
                   int16_t w6, int16_t w7) {
    return _mm256_setr_epi16(w0, w1, w2, w3, w4, w5, w6, w7, w0, w1, w2, w3, w4, w5, w6, w7);
}

constexpr int16_t W(int32_t v) {
    return int16_t(v);
}

// e + 2^(k-1) - 1, for RoundBiased.
template <int k> inline __m256i Biased(__m256i e) {
    return _mm256_add_epi32(e, _mm256_set1_epi32((1 << (k - 1)) - 1));
}

// R_k(s) on 32-bit lanes, (s + 2^(k-1) + (s < 0 ? -1 : 0)) >> k, from
// t = s + 2^(k-1) - 1 (modulo 2^32): (t + (t >= 0 ? 1 : 0)) >> k, which is the
// same for every 32-bit s (s < 0 and t >= 0 only where both round to 0).
alignas(32) const int32_t kMinusOne[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
template <int k> inline __m256i RoundBiased(__m256i t) {
    // t > -1 as one vpcmpgtd with a memory operand; the compiler would make
    // it a minimum and a comparison with zero.
    __m256i nonNegative;
    asm("vpcmpgtd %2, %1, %0" : "=x"(nonNegative) : "x"(t), "m"(kMinusOne));
    return _mm256_srai_epi32(_mm256_sub_epi32(t, nonNegative), k);
}

// Pass 1 of two stored rows (one per lane), shift 12, saturated to 16 bits;
// the lane of each row holds y0 y1 y2 y3 y7 y6 y5 y4. The products are those
// of the SSE2 class's row constants.
inline __m256i IdctRows(__m256i x) {
    const __m256i t = _mm256_unpacklo_epi16(x, _mm256_unpackhi_epi64(x, x)); // x0 x4 x1 x5 ..
    const __m256i e04 = Row(W(kC4), W(kC4), W(kC4), W(-kC4), W(kC4), W(-kC4), W(kC4), W(kC4));
    const __m256i e26 = Row(W(kC2), W(kC6), W(kC6), W(-kC2), W(-kC6), W(kC2), W(-kC2), W(-kC6));
    const __m256i o15 = Row(W(kC1), W(kC5), W(kC3), W(-kC1), W(kC5), W(kC7), W(kC7), W(kC3));
    const __m256i o37 = Row(W(kC3), W(kC7), W(-kC7), W(-kC5), W(-kC1), W(kC3), W(-kC5), W(-kC1));
    const __m256i e =
        Biased<12>(_mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(t, 0x00), e04),
                                    _mm256_madd_epi16(_mm256_shuffle_epi32(t, 0xAA), e26)));
    const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi32(t, 0x55), o15),
                                       _mm256_madd_epi16(_mm256_shuffle_epi32(t, 0xFF), o37));
    return _mm256_packs_epi32(RoundBiased<12>(_mm256_add_epi32(e, o)),
                              RoundBiased<12>(_mm256_sub_epi32(e, o)));
}

// The pass-1 rows of a two-row register spread for pass 2: [columns 0..3 |
// columns 4..7] in the low half of each lane.
inline __m256i FirstOf(__m256i rows) {
    return _mm256_permute4x64_epi64(rows, 0x50);
}
inline __m256i SecondOf(__m256i rows) {
    return _mm256_permute4x64_epi64(rows, 0xFA);
}

// Spread rows a and b interleaved: [a0 b0 .. a3 b3 | a4 b4 .. a7 b7].
inline __m256i Pairs(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi16(a, b);
}

inline __m256i Madd(__m256i pairs, int32_t a, int32_t b) {
    return _mm256_madd_epi16(pairs, Pair(a, b));
}

// R_18 of the sums of outputs j and j' (given Biased<18>), saturated, and
// clamped to [-256, 255] unless the destination saturates on its own:
// [j columns 0..3, j' columns 0..3 | j columns 4..7, j' columns 4..7].
template <bool clamp> inline __m256i Narrow(__m256i sj, __m256i sk) {
    const __m256i v = _mm256_packs_epi32(RoundBiased<18>(sj), RoundBiased<18>(sk));
    if (!clamp)
        return v;
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(-256)), _mm256_set1_epi16(255));
}

inline void Store2(int16_t* rows, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows), v);
}

// Where the rows of a transform go: Rows(r, v) takes output rows r and r + 1
// (the low and high lane of v). kSaturates: the destination clamps on its
// own, so the clamp to [-256, 255] can be left out (it cannot change a sample).
struct ToBlock {
    static constexpr bool kSaturates = false;
    int16_t* block;
    void Rows(int r, __m256i v) const { Store2(block + 8 * r, v); }
};
// dst = clamp(dst + v, 0, 255): the saturating 16-bit sums and packus give
// that for every v, as v > 255 or v < -256 saturates as its clamp would.
struct AddTo {
    static constexpr bool kSaturates = true;
    uint8_t* dst;
    int32_t pitch;
    void Rows(int r, __m256i v) const {
        __m128i* d0 = reinterpret_cast<__m128i*>(dst + r * pitch);
        __m128i* d1 = reinterpret_cast<__m128i*>(dst + (r + 1) * pitch);
        const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(d0), _mm_loadl_epi64(d1));
        const __m256i s = _mm256_adds_epi16(v, _mm256_cvtepu8_epi16(p));
        const __m128i b =
            _mm_packus_epi16(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storel_epi64(d0, b);
        _mm_storel_epi64(d1, _mm_unpackhi_epi64(b, b));
    }
};
// dst = clamp(v, 0, 255).
struct PutTo {
    static constexpr bool kSaturates = true;
    uint8_t* dst;
    int32_t pitch;
    void Rows(int r, __m256i v) const {
        const __m128i b =
            _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch),
                         _mm_unpackhi_epi64(b, b));
    }
};

// Outputs s[0..7] of pass 2 (each [columns 0..3 | 4..7]) -> rows. The
// output of column c is row kIdctLanes[c] = 0 1 2 3 7 6 5 4.
template <class Out> inline void Finish(Out out, const __m256i s[8]) {
    constexpr bool clamp = !Out::kSaturates;
    const __m256i n01 = Narrow<clamp>(s[0], s[1]), n23 = Narrow<clamp>(s[2], s[3]);
    const __m256i n45 = Narrow<clamp>(s[4], s[5]), n67 = Narrow<clamp>(s[6], s[7]);
    const __m256i a = _mm256_unpacklo_epi16(n01, n23); // v0 v2 of columns 0..3 | 4..7
    const __m256i b = _mm256_unpackhi_epi16(n01, n23); // v1 v3
    const __m256i c = _mm256_unpacklo_epi16(n45, n67); // v4 v6
    const __m256i d = _mm256_unpackhi_epi16(n45, n67); // v5 v7
    const __m256i e = _mm256_unpacklo_epi16(a, b);     // v0..v3 of columns 0, 1 | 4, 5
    const __m256i f = _mm256_unpackhi_epi16(a, b);     // columns 2, 3 | 6, 7
    const __m256i g = _mm256_unpacklo_epi16(c, d);     // v4..v7 of columns 0, 1 | 4, 5
    const __m256i h = _mm256_unpackhi_epi16(c, d);
    const __m256i c04 = _mm256_unpacklo_epi64(e, g), c15 = _mm256_unpackhi_epi64(e, g);
    const __m256i c26 = _mm256_unpacklo_epi64(f, h), c37 = _mm256_unpackhi_epi64(f, h);
    out.Rows(0, _mm256_permute2x128_si256(c04, c15, 0x20));
    out.Rows(2, _mm256_permute2x128_si256(c26, c37, 0x20));
    out.Rows(4, _mm256_permute2x128_si256(c37, c26, 0x31));
    out.Rows(6, _mm256_permute2x128_si256(c15, c04, 0x31));
}

// Which stored rows may be non-zero.
enum Rows {
    kAllRows,
    kRows0123And7, // rows 4..6 zero: low frequencies plus the mismatch bit at 63
    kRows0123,
    kRows01And7,
    kRows01,
};

template <Rows rows, class Out> void TransformRows(const int16_t* block, Out out) {
    constexpr bool high = rows == kAllRows;
    constexpr bool mid = rows == kAllRows || rows == kRows0123And7 || rows == kRows0123;
    constexpr bool last = rows == kAllRows || rows == kRows0123And7 || rows == kRows01And7;
    const __m256i* in = reinterpret_cast<const __m256i*>(block);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r01 = IdctRows(_mm256_loadu_si256(in));
    const __m256i r23 = mid ? IdctRows(_mm256_loadu_si256(in + 1)) : zero;
    const __m256i r45 = high ? IdctRows(_mm256_loadu_si256(in + 2)) : zero;
    const __m256i r67 = last ? IdctRows(_mm256_loadu_si256(in + 3)) : zero;
    const __m256i x0 = FirstOf(r01), x1 = SecondOf(r01);
    __m256i s[8];
    if (!mid) {
        // x2..x6 = 0: y_j = x0 c4 +- (x1 (c1, c3, c5, c7)_j [+ x7 (c7, -c5, c3, -c1)_j]).
        const __m256i e = Biased<18>(Madd(Pairs(x0, zero), kC4, 0));
        const __m256i p17 = Pairs(x1, last ? SecondOf(r67) : zero);
        const __m256i o0 = Madd(p17, kC1, kC7), o1 = Madd(p17, kC3, -kC5);
        const __m256i o2 = Madd(p17, kC5, kC3), o3 = Madd(p17, kC7, -kC1);
        s[0] = _mm256_add_epi32(e, o0), s[7] = _mm256_sub_epi32(e, o0);
        s[1] = _mm256_add_epi32(e, o1), s[6] = _mm256_sub_epi32(e, o1);
        s[2] = _mm256_add_epi32(e, o2), s[5] = _mm256_sub_epi32(e, o2);
        s[3] = _mm256_add_epi32(e, o3), s[4] = _mm256_sub_epi32(e, o3);
        Finish(out, s);
        return;
    }
    const __m256i x2 = FirstOf(r23), x3 = SecondOf(r23);
    const __m256i p13 = Pairs(x1, x3);
    __m256i o0 = Madd(p13, kC1, kC3), o1 = Madd(p13, kC3, -kC7);
    __m256i o2 = Madd(p13, kC5, -kC1), o3 = Madd(p13, kC7, -kC5);
    __m256i E0, E1, E2, E3; // even parts, Biased<18>
    if (high) {
        const __m256i p04 = Pairs(x0, FirstOf(r45)), p26 = Pairs(x2, FirstOf(r67));
        const __m256i e0 = Biased<18>(Madd(p04, kC4, kC4));
        const __m256i e1 = Biased<18>(Madd(p04, kC4, -kC4));
        const __m256i a = Madd(p26, kC2, kC6), b = Madd(p26, kC6, -kC2);
        E0 = _mm256_add_epi32(e0, a), E1 = _mm256_add_epi32(e1, b);
        E2 = _mm256_sub_epi32(e1, b), E3 = _mm256_sub_epi32(e0, a);
    } else {
        // x4 = x6 = 0: E_k = x0 c4 + x2 (c2, c6, -c6, -c2)_k.
        const __m256i p02 = Pairs(x0, x2);
        E0 = Biased<18>(Madd(p02, kC4, kC2)), E1 = Biased<18>(Madd(p02, kC4, kC6));
        E2 = Biased<18>(Madd(p02, kC4, -kC6)), E3 = Biased<18>(Madd(p02, kC4, -kC2));
    }
    if (last) {
        // x5 is zero unless all rows are there; its pairs add nothing then.
        const __m256i p57 = Pairs(high ? SecondOf(r45) : zero, SecondOf(r67));
        o0 = _mm256_add_epi32(o0, Madd(p57, kC5, kC7));
        o1 = _mm256_add_epi32(o1, Madd(p57, -kC1, -kC5));
        o2 = _mm256_add_epi32(o2, Madd(p57, kC7, kC3));
        o3 = _mm256_add_epi32(o3, Madd(p57, kC3, -kC1));
    }
    s[0] = _mm256_add_epi32(E0, o0), s[7] = _mm256_sub_epi32(E0, o0);
    s[1] = _mm256_add_epi32(E1, o1), s[6] = _mm256_sub_epi32(E1, o1);
    s[2] = _mm256_add_epi32(E2, o2), s[5] = _mm256_sub_epi32(E2, o2);
    s[3] = _mm256_add_epi32(E3, o3), s[4] = _mm256_sub_epi32(E3, o3);
    Finish(out, s);
}

inline bool AllZero(__m256i v) {
    return _mm256_testz_si256(v, v) != 0;
}

} // namespace

namespace {

template <class Out> inline void IdctAvx2(const int16_t* block, Out out) {
    const __m256i* in = reinterpret_cast<const __m256i*>(block);
    const __m256i r23 = _mm256_loadu_si256(in + 1), r45 = _mm256_loadu_si256(in + 2);
    const __m256i r67 = _mm256_loadu_si256(in + 3);
    // Row 6 is the low lane of r67, row 7 its high lane.
    const __m128i row6 = _mm256_castsi256_si128(r67);
    if (!AllZero(r45) || !_mm_testz_si128(row6, row6)) {
        TransformRows<kAllRows>(block, out);
        return;
    }
    const bool row7 = !AllZero(r67);
    if (AllZero(r23)) {
        if (row7)
            TransformRows<kRows01And7>(block, out);
        else
            TransformRows<kRows01>(block, out);
    } else if (row7) {
        TransformRows<kRows0123And7>(block, out);
    } else {
        TransformRows<kRows0123>(block, out);
    }
}

} // namespace

void CxIdctAvx2::Transform(int16_t* block) {
    IdctAvx2(block, ToBlock{block});
}

void CxIdctAvx2::TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch) {
    IdctAvx2(block, AddTo{dst, pitch});
}

void CxIdctAvx2::TransformPut(int16_t* block, uint8_t* dst, int32_t pitch) {
    IdctAvx2(block, PutTo{dst, pitch});
}

#ifdef __clang__
#pragma clang attribute pop
#endif
