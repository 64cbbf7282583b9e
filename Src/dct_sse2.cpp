// SSE2 8x8 IDCT and FDCT: the arithmetic of the plain classes in dct.cpp,
// eight 16-bit lanes at a time. Products and sums are formed by pmaddwd into
// 32-bit lanes (modulo 2^32, as in the plain code); pass results are narrowed
// with signed saturation exactly as in the MMX classes, so the SSE2 and MMX
// variants agree on every block, and both agree with the plain one whenever
// every pass-1 result fits in 16 bits.
//
// Evaluation order (same sums as transposing between the passes):
//   pass 1, horizontal: each stored row is one register; pmaddwd of broadcast
//     pairs gives the 8 results of the row in two registers of 32-bit lanes;
//     the row P_i is written back with its results in a fixed lane order
//     (kIdctLanes, kFdctLanes) instead of natural order.
//   pass 2, vertical: the transposition between the passes makes row r of
//     pass 2 the column r of P, so output j of every such row at once is
//     V_j = sum_i P_i * M[j][i] with the column index r in the lanes;
//     pairs of rows are interleaved so that pmaddwd forms two terms at once.
//   the 8x8 transpose of V_0..V_7 gives output row lanes[l] in register l.
// No MMX register is used, so no EMMS is needed.
#pragma GCC target("sse2")

#include "dct.h"

#include "dct_consts.h"

#include <emmintrin.h>

namespace {

using namespace cxdct;

struct alignas(16) Words {
    int16_t w[8];
};
struct alignas(16) Dwords {
    int32_t d[4];
};

constexpr int16_t W(int32_t v) {
    return int16_t(v);
}

// A pair (a, b) in each 32-bit lane: pmaddwd with [x y] lanes gives x*a + y*b.
constexpr Words Pair(int32_t a, int32_t b) {
    return {{W(a), W(b), W(a), W(b), W(a), W(b), W(a), W(b)}};
}

// Row pass of the IDCT, for p04 = [x0 x4] in every lane, p26 = [x2 x6],
// p15 = [x1 x5], p37 = [x3 x7]:
//   [E0 E1 E2 E3] = p04 . kRowE04 + p26 . kRowE26  (e0+a, e1+b, e1-b, e0-a)
//   [o0 o1 o2 o3] = p15 . kRowO15 + p37 . kRowO37
// E + O = [y0 y1 y2 y3], E - O = [y7 y6 y5 y4].
const Words kRowE04 = {{W(kC4), W(kC4), W(kC4), W(-kC4), W(kC4), W(-kC4), W(kC4), W(kC4)}};
const Words kRowE26 = {{W(kC2), W(kC6), W(kC6), W(-kC2), W(-kC6), W(kC2), W(-kC2), W(-kC6)}};
const Words kRowO15 = {{W(kC1), W(kC5), W(kC3), W(-kC1), W(kC5), W(kC7), W(kC7), W(kC3)}};
const Words kRowO37 = {{W(kC3), W(kC7), W(-kC7), W(-kC5), W(-kC1), W(kC3), W(-kC5), W(-kC1)}};

// Row pass of the FDCT, for s01 = [s0 s1] in every lane, s23, d01, d23 alike:
//   [y0 y2 y4 y6] = s01 . kRowS01 + s23 . kRowS23
//   [y1 y3 y5 y7] = d01 . kRowD01 + d23 . kRowD23
const Words kRowS01 = {{W(kC4), W(kC4), W(kC2), W(kC6), W(kC4), W(-kC4), W(kC6), W(-kC2)}};
const Words kRowS23 = {{W(kC4), W(kC4), W(-kC6), W(-kC2), W(-kC4), W(kC4), W(kC2), W(-kC6)}};
const Words kRowD01 = {{W(kC1), W(kC3), W(kC3), W(-kC7), W(kC5), W(-kC1), W(kC7), W(-kC5)}};
const Words kRowD23 = {{W(kC5), W(kC7), W(-kC1), W(-kC5), W(kC7), W(kC3), W(kC3), W(-kC1)}};

// Column pass pairs: the same products, one pair of rows per interleave.
const Words kC4C4 = Pair(kC4, kC4), kC4Neg4 = Pair(kC4, -kC4), kNeg4C4 = Pair(-kC4, kC4);
const Words kC2C6 = Pair(kC2, kC6), kC6Neg2 = Pair(kC6, -kC2);
const Words kNeg6Neg2 = Pair(-kC6, -kC2), kC2Neg6 = Pair(kC2, -kC6);
const Words kC1C3 = Pair(kC1, kC3), kC5C7 = Pair(kC5, kC7);
const Words kC3Neg7 = Pair(kC3, -kC7), kNeg1Neg5 = Pair(-kC1, -kC5);
const Words kC5Neg1 = Pair(kC5, -kC1), kC7C3 = Pair(kC7, kC3);
const Words kC7Neg5 = Pair(kC7, -kC5), kC3Neg1 = Pair(kC3, -kC1);
const Words kC4C2 = Pair(kC4, kC2), kC4C6 = Pair(kC4, kC6);
const Words kC4Neg6 = Pair(kC4, -kC6), kC4Neg2 = Pair(kC4, -kC2);
const Words kC7Zero = Pair(kC7, 0), kNeg5Zero = Pair(-kC5, 0);
const Words kC3Zero = Pair(kC3, 0), kNeg1Zero = Pair(-kC1, 0);
// x2..x6 = 0: y_j = x0 c4 +- x1 c_k from the pairs (x0, x1).
const Words kC4C1 = Pair(kC4, kC1), kC4Neg1 = Pair(kC4, -kC1);
const Words kC4C3 = Pair(kC4, kC3), kC4Neg3 = Pair(kC4, -kC3);
const Words kC4C5 = Pair(kC4, kC5), kC4Neg5 = Pair(kC4, -kC5);
const Words kC4C7 = Pair(kC4, kC7), kC4Neg7 = Pair(kC4, -kC7);
// x2..x6 = 0: the even part x0 c4 and the odd part from the pairs (x1, x7).
const Words kC4Zero = Pair(kC4, 0);
const Words kC1C7 = Pair(kC1, kC7), kC3Neg5 = Pair(kC3, -kC5);
const Words kC5C3 = Pair(kC5, kC3), kC7Neg1 = Pair(kC7, -kC1);

// Rounding terms 2^(k-1) for the two passes, and 2^(k-1) - 1.
const Dwords kRound12 = {{2048, 2048, 2048, 2048}};
const Dwords kRound18 = {{131072, 131072, 131072, 131072}};
const Dwords kBias12 = {{2047, 2047, 2047, 2047}};
const Dwords kBias18 = {{131071, 131071, 131071, 131071}};
const Dwords kMinusOne = {{-1, -1, -1, -1}};

const Words kIdctMin = Pair(-256, -256), kIdctMax = Pair(255, 255);
const Words kFdctMin = Pair(-2048, -2048), kFdctMax = Pair(2047, 2047);

// Lane l of a pass-1 result register holds result kXdctLanes[l] of its row.
const int kIdctLanes[8] = {0, 1, 2, 3, 7, 6, 5, 4};
const int kFdctLanes[8] = {0, 2, 4, 6, 1, 3, 5, 7};

inline __m128i Ld(const Words& k) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(k.w));
}

inline __m128i Ld(const Dwords& k) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(k.d));
}

inline __m128i LoadRow(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void StoreRow(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// On i686 the constants are memory operands of the instructions that use
// them: held in registers, as the compiler would hold them, they leave too
// few of its eight for the data. x86-64 has registers to spare and is faster
// with the constants in them.
inline __m128i Madd(__m128i pairs, const Words& k) {
#ifdef __i386__
    asm("pmaddwd %1, %0" : "+x"(pairs) : "m"(k));
    return pairs;
#else
    return _mm_madd_epi16(pairs, Ld(k));
#endif
}

inline __m128i AddConst(__m128i x, const Dwords& k) {
#ifdef __i386__
    asm("paddd %1, %0" : "+x"(x) : "m"(k));
    return x;
#else
    return _mm_add_epi32(x, Ld(k));
#endif
}

// R_k on 32-bit lanes: (s + 2^(k-1) + (s < 0 ? -1 : 0)) >> k. The sign is
// that of s itself, so the rounding term cannot be folded into s beforehand.
template <int k> inline __m128i Round(__m128i s) {
    return _mm_srai_epi32(
        AddConst(_mm_add_epi32(s, _mm_srai_epi32(s, 31)), k == 12 ? kRound12 : kRound18), k);
}

// e + 2^(k-1) - 1, for RoundBiased.
template <int k> inline __m128i Biased(__m128i e) {
    return AddConst(e, k == 12 ? kBias12 : kBias18);
}

// R_k(s) from t = s + 2^(k-1) - 1 (modulo 2^32): (t + (t >= 0 ? 1 : 0)) >> k,
// equal to Round<k>(s) for every 32-bit s (s < 0 and t >= 0 only where the
// rounded result is 0 either way). One bias serves the sum and the
// difference of a butterfly.
template <int k> inline __m128i RoundBiased(__m128i t) {
    // t > -1 as one pcmpgtd with a memory operand; the compiler would make
    // it two comparisons with zero.
    __m128i nonNegative = t;
    asm("pcmpgtd %1, %0" : "+x"(nonNegative) : "m"(kMinusOne));
    return _mm_srai_epi32(_mm_sub_epi32(t, nonNegative), k);
}

// R_k of (e + o) and (e - o), saturated to 16 bits: [lanes of e+o, lanes of
// e-o]; eb = Biased<k>(e).
template <int k> inline __m128i SumDiff(__m128i eb, __m128i o) {
    return _mm_packs_epi32(RoundBiased<k>(_mm_add_epi32(eb, o)),
                           RoundBiased<k>(_mm_sub_epi32(eb, o)));
}

// 1-D inverse transform of x = [x0 .. x7], shift 12, to the lanes kIdctLanes.
inline __m128i IdctRow(__m128i x) {
    __m128i t = _mm_unpacklo_epi16(x, _mm_shuffle_epi32(x, 0xEE)); // x0 x4 x1 x5 x2 x6 x3 x7
    __m128i e = _mm_add_epi32(Madd(_mm_shuffle_epi32(t, 0x00), kRowE04),
                              Madd(_mm_shuffle_epi32(t, 0xAA), kRowE26));
    e = Biased<12>(e);
    __m128i o = _mm_add_epi32(Madd(_mm_shuffle_epi32(t, 0x55), kRowO15),
                              Madd(_mm_shuffle_epi32(t, 0xFF), kRowO37));
    return SumDiff<12>(e, o);
}

// 1-D forward transform of x = [x0 .. x7], shift 12, to the lanes kFdctLanes.
// s_i and d_i are 16-bit sums, as in the MMX class.
inline __m128i FdctRow(__m128i x) {
    __m128i r = _mm_shufflehi_epi16(x, 0x1B); // x0 x1 x2 x3 x7 x6 x5 x4
    __m128i h = _mm_unpackhi_epi64(r, r);     // x7 x6 x5 x4
    __m128i sd = _mm_unpacklo_epi64(_mm_add_epi16(r, h), _mm_sub_epi16(r, h)); // s0..s3 d0..d3
    __m128i even = _mm_add_epi32(Madd(_mm_shuffle_epi32(sd, 0x00), kRowS01),
                                 Madd(_mm_shuffle_epi32(sd, 0x55), kRowS23));
    __m128i odd = _mm_add_epi32(Madd(_mm_shuffle_epi32(sd, 0xAA), kRowD01),
                                Madd(_mm_shuffle_epi32(sd, 0xFF), kRowD23));
    return _mm_packs_epi32(Round<12>(even), Round<12>(odd));
}

// Two 32-bit halves (lanes 0..3, 4..7) of a column-pass term.
struct Dw {
    __m128i lo, hi;
};

// Rows a and b interleaved: lo = [a0 b0 .. a3 b3], hi = [a4 b4 .. a7 b7].
inline Dw Pairs(__m128i a, __m128i b) {
    return {_mm_unpacklo_epi16(a, b), _mm_unpackhi_epi16(a, b)};
}

inline Dw Madd(const Dw& p, const Words& k) {
    return {Madd(p.lo, k), Madd(p.hi, k)};
}

inline Dw operator+(const Dw& a, const Dw& b) {
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}

// R_18 of s, saturated, clamped to [lo, hi].
inline __m128i Narrow(const Dw& s, __m128i lo, __m128i hi) {
    __m128i v = _mm_packs_epi32(Round<18>(s.lo), Round<18>(s.hi));
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// Where the rows of a transform go: Row(r, v) takes output row r (8 words).
// kSaturates: the destination clamps on its own, so the IDCT's clamp to
// [-256, 255] can be left out (it cannot change a sample).
struct ToBlock {
    static constexpr bool kSaturates = false;
    int16_t* block;
    void Row(int r, __m128i v) const { StoreRow(block + 8 * r, v); }
};
// dst row r = clamp(dst + v, 0, 255). The saturating 16-bit sum and packus
// give that for every v: v > 255 or v < -256 saturates as its clamp would.
struct AddTo {
    static constexpr bool kSaturates = true;
    uint8_t* dst;
    int32_t pitch;
    void Row(int r, __m128i v) const {
        __m128i* d = reinterpret_cast<__m128i*>(dst + r * pitch);
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(d), _mm_setzero_si128());
        const __m128i s = _mm_adds_epi16(v, p);
        _mm_storel_epi64(d, _mm_packus_epi16(s, s));
    }
};
// dst row r = clamp(v, 0, 255).
struct PutTo {
    static constexpr bool kSaturates = true;
    uint8_t* dst;
    int32_t pitch;
    void Row(int r, __m128i v) const {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * pitch), _mm_packus_epi16(v, v));
    }
};

// Transposes v[0..7] (8x8 words) and gives register l to out as row lanes[l].
template <class Out> inline void TransposeStore(Out out, const __m128i v[8], const int lanes[8]) {
    __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    out.Row(lanes[0], _mm_unpacklo_epi64(b0, b4));
    out.Row(lanes[1], _mm_unpackhi_epi64(b0, b4));
    out.Row(lanes[2], _mm_unpacklo_epi64(b1, b5));
    out.Row(lanes[3], _mm_unpackhi_epi64(b1, b5));
    out.Row(lanes[4], _mm_unpacklo_epi64(b2, b6));
    out.Row(lanes[5], _mm_unpackhi_epi64(b2, b6));
    out.Row(lanes[6], _mm_unpacklo_epi64(b3, b7));
    out.Row(lanes[7], _mm_unpackhi_epi64(b3, b7));
}

// Which pass-1 rows are known to be zero; their terms are left out.
enum ZeroRows {
    kNoZeroRows,
    kRows456Zero, // typical of MPEG-2: low frequencies plus the mismatch bit at index 63
    kRows4567Zero,
    kRows23456Zero,
    kRows234567Zero,
};

// The IDCT's intermediate rows, in memory so that they serve as operands: i686
// has eight XMM registers, fewer than one pass's working set.
struct alignas(16) IdctScratch {
    __m128i p[8];  // pass-1 results of the stored rows (zero rows not written)
    __m128i hi[8]; // pass 2: output j of the lanes 4..7 of the rows, R_18, 32-bit
    __m128i v[8];  // pass 2: output j narrowed; lane l belongs to output row kIdctLanes[l]
};

// The compiler keeps nothing of the scratch in registers across this point,
// and computes nothing from it ahead of it.
inline void Settle(IdctScratch& s) {
    asm volatile("" : : "r"(&s) : "memory");
}

// Rows a and b of the pass-1 results interleaved, lanes 4..7 (High) or 0..3.
template <bool High> inline __m128i HalfPairs(__m128i a, __m128i b) {
    return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}

// One half of the column pass (High: lanes 4..7 of the pass-1 rows, else
// 0..3): hands the rounded 32-bit result of every output j to
// put(j, r), the pairs (j, 7 - j) one after the other.
template <ZeroRows zero, bool High, class Put>
inline void IdctColumnHalf(const IdctScratch& s, Put put) {
    const __m128i* p = s.p;
    const __m128i z = _mm_setzero_si128();
    if (zero == kRows234567Zero) {
        // y_j = x0 c4 +- x1 c_k.
        const __m128i p01 = HalfPairs<High>(p[0], p[1]);
        const Words* const plus[4] = {&kC4C1, &kC4C3, &kC4C5, &kC4C7};
        const Words* const minus[4] = {&kC4Neg1, &kC4Neg3, &kC4Neg5, &kC4Neg7};
        for (int k = 0; k < 4; ++k) {
            put(k, Round<18>(Madd(p01, *plus[k])));
            put(7 - k, Round<18>(Madd(p01, *minus[k])));
        }
        return;
    }
    if (zero == kRows23456Zero) {
        // y_j = x0 c4 +- (x1 c_k + x7 (c7, -c5, c3, -c1)_k).
        const __m128i e = Biased<18>(Madd(HalfPairs<High>(p[0], z), kC4Zero));
        const __m128i p17 = HalfPairs<High>(p[1], p[7]);
        const Words* const odd[4] = {&kC1C7, &kC3Neg5, &kC5C3, &kC7Neg1};
        for (int k = 0; k < 4; ++k) {
            const __m128i o = Madd(p17, *odd[k]);
            put(k, RoundBiased<18>(_mm_add_epi32(e, o)));
            put(7 - k, RoundBiased<18>(_mm_sub_epi32(e, o)));
        }
        return;
    }
    __m128i E0, E1, E2, E3; // even parts, Biased<18>
    if (zero == kNoZeroRows) {
        const __m128i p04 = HalfPairs<High>(p[0], p[4]), p26 = HalfPairs<High>(p[2], p[6]);
        const __m128i e0 = Biased<18>(Madd(p04, kC4C4)), a = Madd(p26, kC2C6);
        E0 = _mm_add_epi32(e0, a), E3 = _mm_sub_epi32(e0, a);
        const __m128i e1 = Biased<18>(Madd(p04, kC4Neg4)), b = Madd(p26, kC6Neg2);
        E1 = _mm_add_epi32(e1, b), E2 = _mm_sub_epi32(e1, b);
    } else {
        // x4 = x6 = 0: E_k = x0 * c4 + x2 * (c2, c6, -c6, -c2)_k.
        const __m128i p02 = HalfPairs<High>(p[0], p[2]);
        E0 = Biased<18>(Madd(p02, kC4C2)), E1 = Biased<18>(Madd(p02, kC4C6));
        E2 = Biased<18>(Madd(p02, kC4Neg6)), E3 = Biased<18>(Madd(p02, kC4Neg2));
    }
    // The odd part of output j: the (x1, x3) terms, then those of (x5, x7),
    // or of (x7, 0) when x5 = 0.
    const __m128i p13 = HalfPairs<High>(p[1], p[3]);
    const __m128i p57 = zero == kNoZeroRows    ? HalfPairs<High>(p[5], p[7])
                        : zero == kRows456Zero ? HalfPairs<High>(p[7], z)
                                               : z;
    auto pair = [&](int j, __m128i e, const Words& k13, const Words& k57, const Words& k7) {
        __m128i o = Madd(p13, k13);
        if (zero == kNoZeroRows)
            o = _mm_add_epi32(o, Madd(p57, k57));
        else if (zero == kRows456Zero)
            o = _mm_add_epi32(o, Madd(p57, k7));
        put(j, RoundBiased<18>(_mm_add_epi32(e, o)));
        put(7 - j, RoundBiased<18>(_mm_sub_epi32(e, o)));
    };
    pair(0, E0, kC1C3, kC5C7, kC7Zero);
    pair(1, E1, kC3Neg7, kNeg1Neg5, kNeg5Zero);
    pair(2, E2, kC5Neg1, kC7C3, kC3Zero);
    pair(3, E3, kC7Neg5, kC3Neg1, kNeg1Zero);
}

// Rows lanes[l], l = 4 * High .. 4 * High + 3, of the transpose of v[0..7].
template <bool High, class Out> inline void TransposeHalf(Out out, const __m128i v[8]) {
    auto words = [&](int j) {
        return High ? _mm_unpackhi_epi16(v[j], v[j + 1]) : _mm_unpacklo_epi16(v[j], v[j + 1]);
    };
    const __m128i a0 = words(0), a1 = words(2), a2 = words(4), a3 = words(6);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    const int* lanes = kIdctLanes + 4 * High;
    out.Row(lanes[0], _mm_unpacklo_epi64(b0, b2));
    out.Row(lanes[1], _mm_unpackhi_epi64(b0, b2));
    out.Row(lanes[2], _mm_unpacklo_epi64(b1, b3));
    out.Row(lanes[3], _mm_unpackhi_epi64(b1, b3));
}

// Column pass of the IDCT on the pass-1 rows s.p, stored transposed: the
// lanes 4..7 first, kept in s.hi, then the lanes 0..3, packed with them.
template <ZeroRows zero, class Out> inline void IdctColumns(Out out, IdctScratch& s) {
    Settle(s);
    IdctColumnHalf<zero, true>(s, [&](int j, __m128i r) { s.hi[j] = r; });
    Settle(s);
    IdctColumnHalf<zero, false>(s, [&](int j, __m128i r) {
        __m128i v = _mm_packs_epi32(r, s.hi[j]);
        if (!Out::kSaturates)
            v = _mm_min_epi16(_mm_max_epi16(v, Ld(kIdctMin)), Ld(kIdctMax));
        s.v[j] = v;
    });
    Settle(s);
    TransposeHalf<false>(out, s.v);
    TransposeHalf<true>(out, s.v);
}

inline bool AllZero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF;
}

} // namespace

namespace {

template <class Out> inline void IdctSse2(const int16_t* block, Out out) {
    IdctScratch s;
    auto row = [&](int r) { s.p[r] = IdctRow(LoadRow(block + 8 * r)); };
    // Zero rows transform to zero and drop out of the column pass. Rows 4..6
    // (high horizontal frequencies) are zero in most coded blocks.
    const __m128i x7 = LoadRow(block + 56);
    if (AllZero(_mm_or_si128(_mm_or_si128(LoadRow(block + 32), LoadRow(block + 40)),
                             LoadRow(block + 48)))) {
        const bool row7 = !AllZero(x7);
        if (row7)
            row(7);
        row(0);
        row(1);
        if (AllZero(_mm_or_si128(LoadRow(block + 16), LoadRow(block + 24)))) {
            // Only the two lowest horizontal frequencies (and row 7).
            if (row7)
                IdctColumns<kRows23456Zero>(out, s);
            else
                IdctColumns<kRows234567Zero>(out, s);
            return;
        }
        row(2);
        row(3);
        if (row7)
            IdctColumns<kRows456Zero>(out, s);
        else
            IdctColumns<kRows4567Zero>(out, s);
    } else {
        for (int r = 0; r < 8; ++r)
            row(r);
        IdctColumns<kNoZeroRows>(out, s);
    }
}

} // namespace

void CxIdctSse2::Transform(int16_t* block) {
    IdctSse2(block, ToBlock{block});
}

void CxIdctSse2::TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch) {
    IdctSse2(block, AddTo{dst, pitch});
}

void CxIdctSse2::TransformPut(int16_t* block, uint8_t* dst, int32_t pitch) {
    IdctSse2(block, PutTo{dst, pitch});
}

void CxFdctSse2::Transform(int16_t* block) {
    __m128i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = FdctRow(LoadRow(block + 8 * r));
    // Column pass: s_i = x_i + x_(7-i), d_i = x_i - x_(7-i) as 16-bit sums.
    __m128i s0 = _mm_add_epi16(x[0], x[7]), d0 = _mm_sub_epi16(x[0], x[7]);
    __m128i s1 = _mm_add_epi16(x[1], x[6]), d1 = _mm_sub_epi16(x[1], x[6]);
    __m128i s2 = _mm_add_epi16(x[2], x[5]), d2 = _mm_sub_epi16(x[2], x[5]);
    __m128i s3 = _mm_add_epi16(x[3], x[4]), d3 = _mm_sub_epi16(x[3], x[4]);
    Dw s01 = Pairs(s0, s1), s23 = Pairs(s2, s3), d01 = Pairs(d0, d1), d23 = Pairs(d2, d3);
    const __m128i lo = Ld(kFdctMin), hi = Ld(kFdctMax);
    __m128i v[8];
    v[0] = Narrow(Madd(s01, kC4C4) + Madd(s23, kC4C4), lo, hi);
    v[4] = Narrow(Madd(s01, kC4Neg4) + Madd(s23, kNeg4C4), lo, hi);
    v[2] = Narrow(Madd(s01, kC2C6) + Madd(s23, kNeg6Neg2), lo, hi);
    v[6] = Narrow(Madd(s01, kC6Neg2) + Madd(s23, kC2Neg6), lo, hi);
    v[1] = Narrow(Madd(d01, kC1C3) + Madd(d23, kC5C7), lo, hi);
    v[3] = Narrow(Madd(d01, kC3Neg7) + Madd(d23, kNeg1Neg5), lo, hi);
    v[5] = Narrow(Madd(d01, kC5Neg1) + Madd(d23, kC7C3), lo, hi);
    v[7] = Narrow(Madd(d01, kC7Neg5) + Madd(d23, kC3Neg1), lo, hi);
    TransposeStore(ToBlock{block}, v, kFdctLanes);
}
