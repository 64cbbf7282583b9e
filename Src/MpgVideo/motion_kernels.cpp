// Motion compensation kernels: the plain set and the SSE2 set, which give
// identical results, and their selection by the system information's bits.
#include "mpgmotion.h"

#include <type_traits>

#include "xlib.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define LM_HAVE_SSE2_KERNELS 1
#endif

namespace {

inline uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

template <int W, int HX, int HY, int AVG>
void PredictPlain(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < W; ++c) {
            int32_t p;
            if (HX && HY)
                p = (src[c] + src[c + 1] + src[c + sp] + src[c + sp + 1] + 2) >> 2;
            else if (HX)
                p = (src[c] + src[c + 1] + 1) >> 1;
            else if (HY)
                p = (src[c] + src[c + sp] + 1) >> 1;
            else
                p = src[c];
            if (AVG)
                p = (dst[c] + p + 1) >> 1;
            dst[c] = static_cast<uint8_t>(p);
        }
        src += sp;
        dst += dp;
    }
}

void AddResidualPlain(uint8_t* dst, int32_t dp, const int16_t* residual) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, residual += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp255(dst[c] + residual[c]);
}

void PutIntraPlain(uint8_t* dst, int32_t dp, const int16_t* samples) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, samples += 8)
        for (int32_t c = 0; c < 8; ++c)
            dst[c] = Clamp255(samples[c]);
}

template <template <int, int, int, int> class K> struct KernelTable {
    static MotionKernels Make(AddResidualFn add, PutIntraFn put) {
        MotionKernels k = {};
        k.predict[0][0][0] = K<8, 0, 0, 0>::Run;
        k.predict[0][1][0] = K<8, 0, 1, 0>::Run;
        k.predict[0][2][0] = K<8, 1, 0, 0>::Run;
        k.predict[0][3][0] = K<8, 1, 1, 0>::Run;
        k.predict[0][0][1] = K<8, 0, 0, 1>::Run;
        k.predict[0][1][1] = K<8, 0, 1, 1>::Run;
        k.predict[0][2][1] = K<8, 1, 0, 1>::Run;
        k.predict[0][3][1] = K<8, 1, 1, 1>::Run;
        k.predict[1][0][0] = K<16, 0, 0, 0>::Run;
        k.predict[1][1][0] = K<16, 0, 1, 0>::Run;
        k.predict[1][2][0] = K<16, 1, 0, 0>::Run;
        k.predict[1][3][0] = K<16, 1, 1, 0>::Run;
        k.predict[1][0][1] = K<16, 0, 0, 1>::Run;
        k.predict[1][1][1] = K<16, 0, 1, 1>::Run;
        k.predict[1][2][1] = K<16, 1, 0, 1>::Run;
        k.predict[1][3][1] = K<16, 1, 1, 1>::Run;
        k.addResidual = add;
        k.putIntra = put;
        return k;
    }
};

template <int W, int HX, int HY, int AVG> struct PlainPredict {
    static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t rows) {
        PredictPlain<W, HX, HY, AVG>(dst, dp, src, sp, rows);
    }
};

#ifdef LM_HAVE_SSE2_KERNELS

#define LM_SSE2 __attribute__((target("sse2")))

template <int W> LM_SSE2 inline __m128i Load(const uint8_t* p) {
    if (W == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int W> LM_SSE2 inline void Store(uint8_t* p, __m128i v) {
    if (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Sums of horizontal neighbours, p[i] + p[i + 1], as 16-bit lanes, for the
// 8-sample predictions (fewer instructions there than the byte form below).
struct PairSums8 {
    __m128i lo;
    LM_SSE2 explicit PairSums8(const uint8_t* p) {
        const __m128i z = _mm_setzero_si128();
        lo = _mm_add_epi16(_mm_unpacklo_epi8(Load<8>(p), z), _mm_unpacklo_epi8(Load<8>(p + 1), z));
    }
};

LM_SSE2 inline __m128i Average4(const PairSums8& u, const PairSums8& v) {
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u.lo, v.lo), _mm_set1_epi16(2)), 2);
    return _mm_packus_epi16(lo, lo);
}

// One line's horizontal half-sample pair: h = (a + b + 1) >> 1 of the samples
// p[i], p[i + 1], and x = a ^ b, whose bit 0 says the pair sum is odd.
template <int W> struct HalfPair {
    __m128i h, x;
    LM_SSE2 explicit HalfPair(const uint8_t* p) {
        const __m128i a = Load<W>(p), b = Load<W>(p + 1);
        h = _mm_avg_epu8(a, b);
        x = _mm_xor_si128(a, b);
    }
};

// (a + b + c + d + 2) >> 2 at byte width: avg(avg(a, b), avg(c, d)) rounds up
// once too often exactly when one pair sum is odd and the two averages
// differ in bit 0; that one is subtracted.
template <int W> LM_SSE2 inline __m128i Average4(const HalfPair<W>& u, const HalfPair<W>& v) {
    const __m128i r = _mm_avg_epu8(u.h, v.h);
    const __m128i e = _mm_and_si128(_mm_or_si128(u.x, v.x), _mm_xor_si128(u.h, v.h));
    return _mm_sub_epi8(r, _mm_and_si128(e, _mm_set1_epi8(1)));
}

// The prediction p of one line into dst, averaged with dst's samples first
// for the averaging forms.
template <int W, int AVG> LM_SSE2 inline void Put(uint8_t* dst, __m128i p) {
    if (AVG)
        p = _mm_avg_epu8(p, Load<W>(dst));
    Store<W>(dst, p);
}

// A prediction two lines at a time: Pair() writes lines 0 and 1 of dst from
// src and moves both on by two lines. Full-sample and horizontal half-sample
// forms.
template <int W, int HX, int HY, int AVG> struct Sse2Lines {
    uint8_t* dst;
    const uint8_t* src;
    const intptr_t d1, s1;
    LM_SSE2 Sse2Lines(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp)
        : dst(d), src(s), d1(dp), s1(sp) {}
    LM_SSE2 void Pair() {
        __m128i p0 = Load<W>(src), p1 = Load<W>(src + s1);
        if (HX) {
            p0 = _mm_avg_epu8(p0, Load<W>(src + 1));
            p1 = _mm_avg_epu8(p1, Load<W>(src + s1 + 1));
        }
        Put<W, AVG>(dst, p0);
        Put<W, AVG>(dst + d1, p1);
        src += 2 * s1, dst += 2 * d1;
    }
};

// Vertical half sample: each line is loaded once, the last of a pair
// serving as the line above the next pair.
template <int W, int AVG> struct Sse2Lines<W, 0, 1, AVG> {
    uint8_t* dst;
    const uint8_t* src;
    const intptr_t d1, s1;
    __m128i upper;
    LM_SSE2 Sse2Lines(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp)
        : dst(d), src(s), d1(dp), s1(sp), upper(Load<W>(s)) {}
    LM_SSE2 void Pair() {
        const __m128i middle = Load<W>(src + s1), lower = Load<W>(src + 2 * s1);
        Put<W, AVG>(dst, _mm_avg_epu8(upper, middle));
        Put<W, AVG>(dst + d1, _mm_avg_epu8(middle, lower));
        upper = lower;
        src += 2 * s1, dst += 2 * d1;
    }
};

// Both half samples: each line's horizontal pair likewise serves two lines.
template <int W, int AVG> struct Sse2Lines<W, 1, 1, AVG> {
    using Line = typename std::conditional<W == 16, HalfPair<16>, PairSums8>::type;
    uint8_t* dst;
    const uint8_t* src;
    const intptr_t d1, s1;
    Line upper;
    LM_SSE2 Sse2Lines(uint8_t* d, int32_t dp, const uint8_t* s, int32_t sp)
        : dst(d), src(s), d1(dp), s1(sp), upper(s) {}
    LM_SSE2 void Pair() {
        const Line middle(src + s1), lower(src + 2 * s1);
        Put<W, AVG>(dst, Average4(upper, middle));
        Put<W, AVG>(dst + d1, Average4(middle, lower));
        upper = lower;
        src += 2 * s1, dst += 2 * d1;
    }
};

template <int W, int HX, int HY, int AVG> struct Sse2Predict {
    LM_SSE2 static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp,
                            int32_t rows) {
        Sse2Lines<W, HX, HY, AVG> lines(dst, dp, src, sp);
        do
            lines.Pair();
        while ((rows -= 2) > 0);
    }
};

// Lanes: 8 destination bytes widened to 16 bits plus one residual row;
// packus saturates to [0, 255].
LM_SSE2 void AddResidualSse2(uint8_t* dst, int32_t dp, const int16_t* residual) {
    const __m128i z = _mm_setzero_si128();
    for (int32_t r = 0; r < 8; ++r, dst += dp, residual += 8) {
        __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)), z);
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
        d = _mm_add_epi16(d, e);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(d, d));
    }
}

LM_SSE2 void PutIntraSse2(uint8_t* dst, int32_t dp, const int16_t* samples) {
    for (int32_t r = 0; r < 8; ++r, dst += dp, samples += 8) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(s, s));
    }
}

#endif

} // namespace

const MotionKernels& PlainMotionKernels() {
    static const MotionKernels k = KernelTable<PlainPredict>::Make(AddResidualPlain, PutIntraPlain);
    return k;
}

const MotionKernels& MotionKernelsFor(uint32_t cpuFeatures) {
#ifdef LM_HAVE_SSE2_KERNELS
    static const MotionKernels sse2 = KernelTable<Sse2Predict>::Make(AddResidualSse2, PutIntraSse2);
    if ((cpuFeatures & kCpuMmx) && (cpuFeatures & kCpuSse2))
        return sse2;
#endif
    return PlainMotionKernels();
}

const MotionKernels& SelectMotionKernels() {
    return MotionKernelsFor(CxSystemInfo.cpuFeatures);
}
