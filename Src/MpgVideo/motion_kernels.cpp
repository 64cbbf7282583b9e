// Motion compensation kernels: the plain set, the SSE2 set and the AVX2 set
// (the SSE2 forms in VEX encoding, the 16-sample one with both half samples
// two lines per register), which give identical results, and their selection
// by the system information's bits.
#include "mpgmotion.h"

#include <type_traits>
#include <utility>

#include "pictbuf.h"
#include "xlib.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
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

// Entry I of predictMacroblock: bit 5 chroma rows 16, bits 4-3 the luma
// half-sample index, bits 2-1 the chroma one, bit 0 averaging.
template <template <int, int, int, int> class M, int I>
constexpr PredictMacroblockFn MacroblockEntry() {
    constexpr int kRows = (I & 32) ? 16 : 8, kLuma = (I / 8) & 3, kChroma = (I / 2) & 3;
    return M<kRows, kLuma, kChroma, (I & 1)>::Run;
}

template <template <int, int, int, int> class M, int... I>
void FillMacroblock(PredictMacroblockFn (&t)[2][4][4][2], std::integer_sequence<int, I...>) {
    ((t[I / 32][(I / 8) & 3][(I / 2) & 3][I & 1] = MacroblockEntry<M, I>()), ...);
}

// A PredictMacroblockFn of kernels L (16 samples, one plane) and T (two
// planes), compiled for Target: both inlined (flatten: what they call too),
// the pitches constants.
#define LM_PREDICT_MACROBLOCK(Name, L, T, Target)                                                  \
    template <int CR, int LH, int CH, int AVG> struct Name {                                       \
        Target __attribute__((flatten)) static void Run(uint8_t* dY, uint8_t* dCb, uint8_t* dCr,   \
                                                        const uint8_t* sY, const uint8_t* sCb,     \
                                                        const uint8_t* sCr) {                      \
            L<16, LH / 2, LH & 1, AVG>::Run(dY, kPictureStride, sY, kPictureStride, 16);           \
            T<CH / 2, CH & 1, AVG>::Run(dCb, dCr, sCb, sCr, kPictureStride / 2, CR);               \
        }                                                                                          \
    }

template <template <int, int, int, int> class K, template <int, int, int> class K2,
          template <int, int, int, int> class M>
struct KernelTable {
    static MotionKernels Make(AddResidualFn add, PutIntraFn put) {
        MotionKernels k = {};
        FillMacroblock<M>(k.predictMacroblock, std::make_integer_sequence<int, 64>());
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
        k.predictTwo[0][0] = K2<0, 0, 0>::Run;
        k.predictTwo[1][0] = K2<0, 1, 0>::Run;
        k.predictTwo[2][0] = K2<1, 0, 0>::Run;
        k.predictTwo[3][0] = K2<1, 1, 0>::Run;
        k.predictTwo[0][1] = K2<0, 0, 1>::Run;
        k.predictTwo[1][1] = K2<0, 1, 1>::Run;
        k.predictTwo[2][1] = K2<1, 0, 1>::Run;
        k.predictTwo[3][1] = K2<1, 1, 1>::Run;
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

template <int HX, int HY, int AVG> struct PlainPredictTwo {
    static void Run(uint8_t* dstA, uint8_t* dstB, const uint8_t* srcA, const uint8_t* srcB,
                    int32_t pitch, int32_t rows) {
        PredictPlain<8, HX, HY, AVG>(dstA, pitch, srcA, pitch, rows);
        PredictPlain<8, HX, HY, AVG>(dstB, pitch, srcB, pitch, rows);
    }
};

LM_PREDICT_MACROBLOCK(PlainPredictMacroblock, PlainPredict, PlainPredictTwo, );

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

// Lanes: bytes 0-7 from lo, bytes 8-15 from hi.
LM_SSE2 inline __m128i LoadTwo(const uint8_t* lo, const uint8_t* hi) {
    const __m128 l = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lo)));
    return _mm_castps_si128(_mm_loadh_pi(l, reinterpret_cast<const __m64*>(hi)));
}

LM_SSE2 inline void StoreTwo(uint8_t* lo, uint8_t* hi, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lo), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(hi), _mm_castsi128_ps(v));
}

// The lines of a prediction's source and destination: one plane W samples
// wide, or (Two*) the same 8 samples of two planes, a line of the first in
// the low half of a register and the same line of the second in the high
// half. Line(i, x) is line i from sample x on; Next() moves on two lines.
template <int W> struct SrcPlane {
    static constexpr bool kNarrow = W == 8;
    const uint8_t* p;
    const intptr_t pitch;
    LM_SSE2 __m128i Line(intptr_t i, int x) const { return Load<W>(p + i * pitch + x); }
    LM_SSE2 void Next() { p += 2 * pitch; }
};

struct SrcTwo {
    static constexpr bool kNarrow = false;
    const uint8_t *a, *b;
    const intptr_t pitch;
    LM_SSE2 __m128i Line(intptr_t i, int x) const {
        return LoadTwo(a + i * pitch + x, b + i * pitch + x);
    }
    LM_SSE2 void Next() { a += 2 * pitch, b += 2 * pitch; }
};

template <int W> struct DstPlane {
    uint8_t* p;
    const intptr_t pitch;
    LM_SSE2 __m128i Line(intptr_t i) const { return Load<W>(p + i * pitch); }
    LM_SSE2 void Put(intptr_t i, __m128i v) const { Store<W>(p + i * pitch, v); }
    LM_SSE2 void Next() { p += 2 * pitch; }
};

struct DstTwo {
    uint8_t *a, *b;
    const intptr_t pitch;
    LM_SSE2 __m128i Line(intptr_t i) const { return LoadTwo(a + i * pitch, b + i * pitch); }
    LM_SSE2 void Put(intptr_t i, __m128i v) const { StoreTwo(a + i * pitch, b + i * pitch, v); }
    LM_SSE2 void Next() { a += 2 * pitch, b += 2 * pitch; }
};

// Sums of horizontal neighbours, p[i] + p[i + 1], as 16-bit lanes, for the
// 8-sample predictions of one plane (fewer instructions there than the byte
// form below).
struct PairSums8 {
    __m128i lo;
    template <class S> LM_SSE2 PairSums8(const S& s, intptr_t i) {
        const __m128i z = _mm_setzero_si128();
        lo = _mm_add_epi16(_mm_unpacklo_epi8(s.Line(i, 0), z), _mm_unpacklo_epi8(s.Line(i, 1), z));
    }
};

LM_SSE2 inline __m128i Average4(const PairSums8& u, const PairSums8& v) {
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u.lo, v.lo), _mm_set1_epi16(2)), 2);
    return _mm_packus_epi16(lo, lo);
}

// One line's horizontal half-sample pair: h = (a + b + 1) >> 1 of the samples
// p[i], p[i + 1], and x = a ^ b, whose bit 0 says the pair sum is odd.
struct HalfPair {
    __m128i h, x;
    template <class S> LM_SSE2 HalfPair(const S& s, intptr_t i) {
        const __m128i a = s.Line(i, 0), b = s.Line(i, 1);
        h = _mm_avg_epu8(a, b);
        x = _mm_xor_si128(a, b);
    }
};

// (a + b + c + d + 2) >> 2 at byte width: avg(avg(a, b), avg(c, d)) rounds up
// once too often exactly when one pair sum is odd and the two averages
// differ in bit 0; that one is subtracted.
LM_SSE2 inline __m128i Average4(const HalfPair& u, const HalfPair& v) {
    const __m128i r = _mm_avg_epu8(u.h, v.h);
    const __m128i e = _mm_and_si128(_mm_or_si128(u.x, v.x), _mm_xor_si128(u.h, v.h));
    return _mm_sub_epi8(r, _mm_and_si128(e, _mm_set1_epi8(1)));
}

// The prediction p of line i into d, averaged with d's samples first for the
// averaging forms.
template <int AVG, class D> LM_SSE2 inline void Put(const D& d, intptr_t i, __m128i p) {
    if (AVG)
        p = _mm_avg_epu8(p, d.Line(i));
    d.Put(i, p);
}

// A prediction two lines at a time: Pair() writes lines 0 and 1 of dst from
// src and moves both on by two lines. Full-sample and horizontal half-sample
// forms.
template <class S, class D, int HX, int HY, int AVG> struct Sse2Lines {
    S src;
    D dst;
    LM_SSE2 Sse2Lines(const S& s, const D& d) : src(s), dst(d) {}
    LM_SSE2 void Pair() {
        __m128i p0 = src.Line(0, 0), p1 = src.Line(1, 0);
        if (HX) {
            p0 = _mm_avg_epu8(p0, src.Line(0, 1));
            p1 = _mm_avg_epu8(p1, src.Line(1, 1));
        }
        Put<AVG>(dst, 0, p0);
        Put<AVG>(dst, 1, p1);
        src.Next(), dst.Next();
    }
};

// Vertical half sample: each line is loaded once, the last of a pair
// serving as the line above the next pair.
template <class S, class D, int AVG> struct Sse2Lines<S, D, 0, 1, AVG> {
    S src;
    D dst;
    __m128i upper;
    LM_SSE2 Sse2Lines(const S& s, const D& d) : src(s), dst(d), upper(s.Line(0, 0)) {}
    LM_SSE2 void Pair() {
        const __m128i middle = src.Line(1, 0), lower = src.Line(2, 0);
        Put<AVG>(dst, 0, _mm_avg_epu8(upper, middle));
        Put<AVG>(dst, 1, _mm_avg_epu8(middle, lower));
        upper = lower;
        src.Next(), dst.Next();
    }
};

// Both half samples: each line's horizontal pair likewise serves two lines.
template <class S, class D, int AVG> struct Sse2Lines<S, D, 1, 1, AVG> {
    using Line = typename std::conditional<S::kNarrow, PairSums8, HalfPair>::type;
    S src;
    D dst;
    Line upper;
    LM_SSE2 Sse2Lines(const S& s, const D& d) : src(s), dst(d), upper(s, 0) {}
    LM_SSE2 void Pair() {
        const Line middle(src, 1), lower(src, 2);
        Put<AVG>(dst, 0, Average4(upper, middle));
        Put<AVG>(dst, 1, Average4(middle, lower));
        upper = lower;
        src.Next(), dst.Next();
    }
};

template <class S, class D, int HX, int HY, int AVG>
LM_SSE2 inline void Sse2Run(const S& s, const D& d, int32_t rows) {
    Sse2Lines<S, D, HX, HY, AVG> lines(s, d);
    // Lines left minus one: a sign test, which the subtraction's flags give.
    int32_t left = rows - 1;
    do
        lines.Pair();
    while ((left -= 2) >= 0);
}

// The entry points of the SSE2 forms for one instruction set: Name (one
// plane) and Name##Two (two planes), compiled for Target.
#define LM_PREDICT_ENTRIES(Name, Target)                                                           \
    template <int W, int HX, int HY, int AVG> struct Name {                                        \
        Target static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp,           \
                               int32_t rows) {                                                     \
            Sse2Run<SrcPlane<W>, DstPlane<W>, HX, HY, AVG>({src, sp}, {dst, dp}, rows);            \
        }                                                                                          \
    };                                                                                             \
    template <int HX, int HY, int AVG> struct Name##Two {                                          \
        Target static void Run(uint8_t* dstA, uint8_t* dstB, const uint8_t* srcA,                  \
                               const uint8_t* srcB, int32_t pitch, int32_t rows) {                 \
            Sse2Run<SrcTwo, DstTwo, HX, HY, AVG>({srcA, srcB, pitch}, {dstA, dstB, pitch}, rows);  \
        }                                                                                          \
    }

LM_PREDICT_ENTRIES(Sse2Predict, LM_SSE2);
LM_PREDICT_MACROBLOCK(Sse2PredictMacroblock, Sse2Predict, Sse2PredictTwo, LM_SSE2);

#define LM_AVX2 __attribute__((target("avx2")))

// Lanes: line 0 from p in the low 128 bits, line 1 (pitch on) in the high.
LM_AVX2 inline __m256i LoadLines(const uint8_t* p, intptr_t pitch) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

LM_AVX2 inline void StoreLines(uint8_t* p, intptr_t pitch, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + pitch), _mm256_extracti128_si256(v, 1));
}

// The SSE2 forms in VEX encoding (three operands, unaligned memory operands).
LM_PREDICT_ENTRIES(VexPredict, LM_AVX2);

// 16 samples, both half samples, two lines per register: the SSE2 form's
// byte arithmetic (HalfPair, Average4) on lines k and k + 1 at once.
template <int AVG> struct Avx2PredictXY16 {
    LM_AVX2 static void Run(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp,
                            int32_t rows) {
        const intptr_t d1 = dp, s1 = sp;
        const __m256i one = _mm256_set1_epi8(1);
        // h and x (HalfPair) of the two lines above the next output pair in
        // the high lane of uh / ux: line 0 at the start.
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 1));
        __m256i uh = _mm256_broadcastsi128_si256(_mm_avg_epu8(a0, b0));
        __m256i ux = _mm256_broadcastsi128_si256(_mm_xor_si128(a0, b0));
        int32_t left = rows - 1;
        do {
            // Lines k + 1 | k + 2, and k | k + 1 from the previous high lane.
            const __m256i a = LoadLines(src + s1, s1), b = LoadLines(src + s1 + 1, s1);
            const __m256i lh = _mm256_avg_epu8(a, b), lx = _mm256_xor_si256(a, b);
            const __m256i th = _mm256_permute2x128_si256(uh, lh, 0x21);
            const __m256i tx = _mm256_permute2x128_si256(ux, lx, 0x21);
            const __m256i r = _mm256_avg_epu8(th, lh);
            const __m256i e = _mm256_and_si256(_mm256_or_si256(tx, lx), _mm256_xor_si256(th, lh));
            __m256i p = _mm256_sub_epi8(r, _mm256_and_si256(e, one));
            if (AVG)
                p = _mm256_avg_epu8(p, LoadLines(dst, d1));
            StoreLines(dst, d1, p);
            uh = lh, ux = lx;
            src += 2 * s1, dst += 2 * d1;
        } while ((left -= 2) >= 0);
    }
};

// The 16-sample kernels of the AVX2 set.
template <int W, int HX, int HY, int AVG> struct Avx2Predict16 : VexPredict<W, HX, HY, AVG> {};
template <int AVG> struct Avx2Predict16<16, 1, 1, AVG> : Avx2PredictXY16<AVG> {};
LM_PREDICT_MACROBLOCK(Avx2PredictMacroblock, Avx2Predict16, VexPredictTwo, LM_AVX2);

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
    static const MotionKernels k =
        KernelTable<PlainPredict, PlainPredictTwo, PlainPredictMacroblock>::Make(AddResidualPlain,
                                                                                 PutIntraPlain);
    return k;
}

const MotionKernels& MotionKernelsFor(uint32_t cpuFeatures) {
#ifdef LM_HAVE_SSE2_KERNELS
    static const MotionKernels sse2 =
        KernelTable<Sse2Predict, Sse2PredictTwo, Sse2PredictMacroblock>::Make(AddResidualSse2,
                                                                              PutIntraSse2);
    static const MotionKernels avx2 = [] {
        MotionKernels k = KernelTable<VexPredict, VexPredictTwo, Avx2PredictMacroblock>::Make(
            AddResidualSse2, PutIntraSse2);
        k.predict[1][3][0] = Avx2PredictXY16<0>::Run;
        k.predict[1][3][1] = Avx2PredictXY16<1>::Run;
        return k;
    }();
    if ((cpuFeatures & kCpuMmx) && (cpuFeatures & kCpuSse2))
        return (cpuFeatures & kCpuAvx2) ? avx2 : sse2;
#endif
    return PlainMotionKernels();
}

const MotionKernels& SelectMotionKernels() {
    return MotionKernelsFor(CxSystemInfo.cpuFeatures);
}
