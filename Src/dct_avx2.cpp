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
//
// The pair form (TransformAddPair, TransformPutPair) holds row r of two blocks
// in one register, one block per lane: pass 1 as above, pass 2 and the
// transpose within each lane, each instruction doing both blocks' work; the
// rows of both are written together (16 bytes when the blocks sit side by
// side). The rows zero in both blocks drop out.
#pragma GCC target("avx2")

#include "dct.h"

#include "dct_consts.h"

#include <cstddef>
#include <immintrin.h>
#include <type_traits>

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

// The word pair (x_i, x_j) of each lane in all four of its 32-bit lanes: one
// vpshufb.
inline __m256i Bcast(__m256i x, int i, int j) {
    const int8_t a = int8_t(2 * i), b = int8_t(2 * i + 1), c = int8_t(2 * j), d = int8_t(2 * j + 1);
    return _mm256_shuffle_epi8(x, _mm256_setr_epi8(a, b, c, d, a, b, c, d, a, b, c, d, a, b, c, d,
                                                   a, b, c, d, a, b, c, d, a, b, c, d, a, b, c, d));
}

// Pass 1 of two stored rows (one per lane), shift 12, saturated to 16 bits;
// the lane of each row holds y0 y1 y2 y3 y7 y6 y5 y4. The products are those
// of the SSE2 class's row constants, the pairs (x0, x4), (x2, x6), (x1, x5)
// and (x3, x7) broadcast by one shuffle each.
inline __m256i IdctRows(__m256i x) {
    const __m256i e04 = Row(W(kC4), W(kC4), W(kC4), W(-kC4), W(kC4), W(-kC4), W(kC4), W(kC4));
    const __m256i e26 = Row(W(kC2), W(kC6), W(kC6), W(-kC2), W(-kC6), W(kC2), W(-kC2), W(-kC6));
    const __m256i o15 = Row(W(kC1), W(kC5), W(kC3), W(-kC1), W(kC5), W(kC7), W(kC7), W(kC3));
    const __m256i o37 = Row(W(kC3), W(kC7), W(-kC7), W(-kC5), W(-kC1), W(kC3), W(-kC5), W(-kC1));
    const __m256i e = Biased<12>(_mm256_add_epi32(_mm256_madd_epi16(Bcast(x, 0, 4), e04),
                                                  _mm256_madd_epi16(Bcast(x, 2, 6), e26)));
    const __m256i o = _mm256_add_epi32(_mm256_madd_epi16(Bcast(x, 1, 5), o15),
                                       _mm256_madd_epi16(Bcast(x, 3, 7), o37));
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

// Words 0..3 (LowPairs) or 4..7 (HighPairs) of rows a and b interleaved in
// each lane; of spread rows (FirstOf, SecondOf), LowPairs gives [a0 b0 .. a3
// b3 | a4 b4 .. a7 b7].
struct LowPairs {
    __m256i operator()(__m256i a, __m256i b) const { return _mm256_unpacklo_epi16(a, b); }
};
struct HighPairs {
    __m256i operator()(__m256i a, __m256i b) const { return _mm256_unpackhi_epi16(a, b); }
};

// pmaddwd of pairs with (a, b) in every lane: the constant where the
// compiler keeps it (Reg, mostly a register), or as the instruction's memory
// operand (Mem). The pair form's pass 2 is faster with Mem (the pass-1 rows
// of both blocks leave no registers for the constants), the one-block form
// with Reg.
struct alignas(32) Vec {
    int32_t d[8];
};
template <int32_t a, int32_t b>
inline constexpr Vec kPairVec = {{WordPair(a, b), WordPair(a, b), WordPair(a, b), WordPair(a, b),
                                  WordPair(a, b), WordPair(a, b), WordPair(a, b), WordPair(a, b)}};
struct Reg {
    template <int32_t a, int32_t b> static __m256i Madd(__m256i pairs) {
        return _mm256_madd_epi16(pairs, Pair(a, b));
    }
};
struct Mem {
    template <int32_t a, int32_t b> static __m256i Madd(__m256i pairs) {
        __m256i r;
        asm("vpmaddwd %2, %1, %0" : "=x"(r) : "x"(pairs), "m"(kPairVec<a, b>));
        return r;
    }
};
template <class K, int32_t a, int32_t b> inline __m256i Madd(__m256i pairs) {
    return K::template Madd<a, b>(pairs);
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

// Rows 2 and 3 (kMid), row 7 (kLast) may be non-zero; rows 4..6 only with
// kAllRows.
template <Rows rows>
constexpr bool kMid = rows == kAllRows || rows == kRows0123And7 || rows == kRows0123;
template <Rows rows>
constexpr bool kLast = rows == kAllRows || rows == kRows0123And7 || rows == kRows01And7;

// Pass 2 of the rows x[0..7] (pass-1 rows placed so that pairs(x[i], x[k])
// interleaves the words of rows i and k): the sums s[j] of outputs j,
// Biased<18>, the products by K. The rows that rows marks as zero are
// not read; their terms drop out.
template <Rows rows, class K, class PairsOf>
inline void Columns(const __m256i x[8], PairsOf pairs, __m256i s[8]) {
    constexpr bool high = rows == kAllRows, mid = kMid<rows>, last = kLast<rows>;
    const __m256i zero = _mm256_setzero_si256();
    if (!mid) {
        // x2..x6 = 0: y_j = x0 c4 +- (x1 (c1, c3, c5, c7)_j [+ x7 (c7, -c5, c3, -c1)_j]).
        const __m256i e = Biased<18>(Madd<K, kC4, 0>(pairs(x[0], zero)));
        const __m256i p17 = pairs(x[1], last ? x[7] : zero);
        const __m256i o0 = Madd<K, kC1, kC7>(p17), o1 = Madd<K, kC3, -kC5>(p17);
        const __m256i o2 = Madd<K, kC5, kC3>(p17), o3 = Madd<K, kC7, -kC1>(p17);
        s[0] = _mm256_add_epi32(e, o0), s[7] = _mm256_sub_epi32(e, o0);
        s[1] = _mm256_add_epi32(e, o1), s[6] = _mm256_sub_epi32(e, o1);
        s[2] = _mm256_add_epi32(e, o2), s[5] = _mm256_sub_epi32(e, o2);
        s[3] = _mm256_add_epi32(e, o3), s[4] = _mm256_sub_epi32(e, o3);
        return;
    }
    const __m256i p13 = pairs(x[1], x[3]);
    __m256i o0 = Madd<K, kC1, kC3>(p13), o1 = Madd<K, kC3, -kC7>(p13);
    __m256i o2 = Madd<K, kC5, -kC1>(p13), o3 = Madd<K, kC7, -kC5>(p13);
    __m256i E0, E1, E2, E3; // even parts, Biased<18>
    if (high) {
        const __m256i p04 = pairs(x[0], x[4]), p26 = pairs(x[2], x[6]);
        const __m256i e0 = Biased<18>(Madd<K, kC4, kC4>(p04));
        const __m256i e1 = Biased<18>(Madd<K, kC4, -kC4>(p04));
        const __m256i a = Madd<K, kC2, kC6>(p26), b = Madd<K, kC6, -kC2>(p26);
        E0 = _mm256_add_epi32(e0, a), E1 = _mm256_add_epi32(e1, b);
        E2 = _mm256_sub_epi32(e1, b), E3 = _mm256_sub_epi32(e0, a);
    } else {
        // x4 = x6 = 0: E_k = x0 c4 + x2 (c2, c6, -c6, -c2)_k.
        const __m256i p02 = pairs(x[0], x[2]);
        E0 = Biased<18>(Madd<K, kC4, kC2>(p02)), E1 = Biased<18>(Madd<K, kC4, kC6>(p02));
        E2 = Biased<18>(Madd<K, kC4, -kC6>(p02)), E3 = Biased<18>(Madd<K, kC4, -kC2>(p02));
    }
    if (last) {
        // x5 is zero unless all rows are there; its pairs add nothing then.
        const __m256i p57 = pairs(high ? x[5] : zero, x[7]);
        o0 = _mm256_add_epi32(o0, Madd<K, kC5, kC7>(p57));
        o1 = _mm256_add_epi32(o1, Madd<K, -kC1, -kC5>(p57));
        o2 = _mm256_add_epi32(o2, Madd<K, kC7, kC3>(p57));
        o3 = _mm256_add_epi32(o3, Madd<K, kC3, -kC1>(p57));
    }
    s[0] = _mm256_add_epi32(E0, o0), s[7] = _mm256_sub_epi32(E0, o0);
    s[1] = _mm256_add_epi32(E1, o1), s[6] = _mm256_sub_epi32(E1, o1);
    s[2] = _mm256_add_epi32(E2, o2), s[5] = _mm256_sub_epi32(E2, o2);
    s[3] = _mm256_add_epi32(E3, o3), s[4] = _mm256_sub_epi32(E3, o3);
}

template <Rows rows, class Out> void TransformRows(const int16_t* block, Out out) {
    constexpr bool high = rows == kAllRows, mid = kMid<rows>, last = kLast<rows>;
    const __m256i* in = reinterpret_cast<const __m256i*>(block);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r01 = IdctRows(_mm256_loadu_si256(in));
    const __m256i r23 = mid ? IdctRows(_mm256_loadu_si256(in + 1)) : zero;
    const __m256i r45 = high ? IdctRows(_mm256_loadu_si256(in + 2)) : zero;
    const __m256i r67 = last ? IdctRows(_mm256_loadu_si256(in + 3)) : zero;
    const __m256i x[8] = {FirstOf(r01), SecondOf(r01), FirstOf(r23), SecondOf(r23),
                          FirstOf(r45), SecondOf(r45), FirstOf(r67), SecondOf(r67)};
    __m256i s[8];
    Columns<rows, Reg>(x, LowPairs(), s);
    Finish(out, s);
}

// Stored row r of block a in the low lane, of block b in the high lane.
inline __m256i RowOfBoth(const int16_t* a, const int16_t* b, int r) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * r))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * r)), 1);
}

// Two blocks a and b at once, one per lane: register r holds stored row r of
// both (RowOfBoth), so pass 1 is IdctRows on each register, and pass 2 is
// that of the SSE2 class in each lane, on the words 0..3 of the pass-1 rows
// (LowPairs) and on the words 4..7 (HighPairs). Packing the two halves gives
// v[j] = [output j of a | of b], column c of output j at word c of its lane,
// and an 8x8 transpose per lane turns v into rows.
// Out2::Rows(r, v, w) takes output rows r (v) and r + 1 (w) of both blocks,
// [a | b]; the pair writes samples only (the destination saturates).
template <Rows rows, class Out2>
void TransformPairRows(const int16_t* a, const int16_t* b, Out2 out) {
    constexpr bool high = rows == kAllRows, mid = kMid<rows>, last = kLast<rows>;
    const __m256i zero = _mm256_setzero_si256();
    auto row = [&](bool nonZero, int r) { return nonZero ? IdctRows(RowOfBoth(a, b, r)) : zero; };
    const __m256i x[8] = {row(true, 0), row(true, 1), row(mid, 2),  row(mid, 3),
                          row(high, 4), row(high, 5), row(high, 6), row(last, 7)};
    __m256i hi[8], lo[8];
    Columns<rows, Mem>(x, HighPairs(), hi);
    Columns<rows, Mem>(x, LowPairs(), lo);
    __m256i v[8];
    for (int j = 0; j < 8; ++j)
        v[j] = _mm256_packs_epi32(RoundBiased<18>(lo[j]), RoundBiased<18>(hi[j]));
    // Word l of v[j] belongs to output row kIdctLanes[l] = 0 1 2 3 7 6 5 4.
    const __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpackhi_epi16(v[0], v[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(v[2], v[3]), a3 = _mm256_unpackhi_epi16(v[2], v[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(v[4], v[5]), a5 = _mm256_unpackhi_epi16(v[4], v[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(v[6], v[7]), a7 = _mm256_unpackhi_epi16(v[6], v[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    out.Rows(0, _mm256_unpacklo_epi64(b0, b4), _mm256_unpackhi_epi64(b0, b4));
    out.Rows(2, _mm256_unpacklo_epi64(b1, b5), _mm256_unpackhi_epi64(b1, b5));
    out.Rows(4, _mm256_unpackhi_epi64(b3, b7), _mm256_unpacklo_epi64(b3, b7));
    out.Rows(6, _mm256_unpackhi_epi64(b2, b6), _mm256_unpacklo_epi64(b2, b6));
}

// Bytes [a row r, a row r + 1 | b row r, b row r + 1] of the word rows v, w.
inline __m256i PackRows(__m256i v, __m256i w) {
    return _mm256_packus_epi16(v, w);
}

// The pair's destinations side by side (b's 8 samples right after a's):
// row r of both is 16 bytes at dst + r * pitch.
struct PutBeside {
    uint8_t* dst;
    ptrdiff_t pitch;
    void Store(int r, __m256i bytes) const {
        // qwords [a r, b r, a r + 1, b r + 1]
        const __m256i q = _mm256_permute4x64_epi64(bytes, 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * pitch), _mm256_castsi256_si128(q));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + (r + 1) * pitch),
                         _mm256_extracti128_si256(q, 1));
    }
    __m256i Load(int r) const {
        return _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + r * pitch)));
    }
    void Rows(int r, __m256i v, __m256i w) const { Store(r, PackRows(v, w)); }
};
struct AddBeside : PutBeside {
    void Rows(int r, __m256i v, __m256i w) const {
        Store(r, PackRows(_mm256_adds_epi16(v, Load(r)), _mm256_adds_epi16(w, Load(r + 1))));
    }
};

// The pair's destinations apart, at a and b, rows pitch bytes apart.
struct PutApart {
    uint8_t* a;
    uint8_t* b;
    ptrdiff_t pitch;
    static void Store2(uint8_t* d, ptrdiff_t pitch, __m128i rows) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), rows);
        _mm_storeh_pi(reinterpret_cast<__m64*>(d + pitch), _mm_castsi128_ps(rows));
    }
    void Store(int r, __m256i bytes) const {
        Store2(a + r * pitch, pitch, _mm256_castsi256_si128(bytes));
        Store2(b + r * pitch, pitch, _mm256_extracti128_si256(bytes, 1));
    }
    __m256i Load(int r) const {
        const __m128i ar = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * pitch));
        return _mm256_cvtepu8_epi16(_mm_castps_si128(
            _mm_loadh_pi(_mm_castsi128_ps(ar), reinterpret_cast<const __m64*>(b + r * pitch))));
    }
    void Rows(int r, __m256i v, __m256i w) const { Store(r, PackRows(v, w)); }
};
struct AddApart : PutApart {
    void Rows(int r, __m256i v, __m256i w) const {
        Store(r, PackRows(_mm256_adds_epi16(v, Load(r)), _mm256_adds_epi16(w, Load(r + 1))));
    }
};

inline bool AllZero(__m256i v) {
    return _mm256_testz_si256(v, v) != 0;
}

template <Rows rows> using RowsAre = std::integral_constant<Rows, rows>;

// Calls f(RowsAre<rows>()) for the stored rows that may be non-zero, given
// rows 2..7 (r23, r45, r67: for a pair of blocks, both blocks' rows ORed).
template <class F> inline void WithRows(__m256i r23, __m256i r45, __m256i r67, F f) {
    // Row 6 is the low lane of r67, row 7 its high lane.
    const __m128i row6 = _mm256_castsi256_si128(r67);
    if (!AllZero(r45) || !_mm_testz_si128(row6, row6)) {
        f(RowsAre<kAllRows>());
        return;
    }
    const bool row7 = !AllZero(r67);
    if (AllZero(r23)) {
        if (row7)
            f(RowsAre<kRows01And7>());
        else
            f(RowsAre<kRows01>());
    } else if (row7) {
        f(RowsAre<kRows0123And7>());
    } else {
        f(RowsAre<kRows0123>());
    }
}

inline __m256i Rows2(const int16_t* block, int k) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block) + k);
}

template <class Out> inline void IdctAvx2(const int16_t* block, Out out) {
    WithRows(Rows2(block, 1), Rows2(block, 2), Rows2(block, 3),
             [&](auto rows) { TransformRows<rows()>(block, out); });
}

template <class Out2> inline void IdctPairAvx2(const int16_t* a, const int16_t* b, Out2 out) {
    auto both = [&](int k) { return _mm256_or_si256(Rows2(a, k), Rows2(b, k)); };
    WithRows(both(1), both(2), both(3), [&](auto rows) { TransformPairRows<rows()>(a, b, out); });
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

void CxIdctAvx2::TransformAddPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                                  int32_t pitch) {
    if (dstB == dstA + 8)
        IdctPairAvx2(a, b, AddBeside{{dstA, pitch}});
    else
        IdctPairAvx2(a, b, AddApart{{dstA, dstB, pitch}});
}

void CxIdctAvx2::TransformPutPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB,
                                  int32_t pitch) {
    if (dstB == dstA + 8)
        IdctPairAvx2(a, b, PutBeside{dstA, pitch});
    else
        IdctPairAvx2(a, b, PutApart{dstA, dstB, pitch});
}

#ifdef __clang__
#pragma clang attribute pop
#endif
