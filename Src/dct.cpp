// Plain 8x8 IDCT and FDCT and the factories. The MMX classes are in dct_mmx.cpp,
// the SSE2 classes in dct_sse2.cpp, the AVX2 IDCT in dct_avx2.cpp.
//
// Both transforms: pass 1 applies the 1-D transform with rounding shift 12 to
// each stored row and keeps the low 16 bits of every result; the block is
// transposed; pass 2 applies it with shift 18 to each row, and the results are
// clamped (IDCT [-256, 255], FDCT [-2048, 2047]). Sums are formed modulo 2^32
// (uint32_t), exactly as the 32-bit lanes of the MMX variants form them.
#include "dct.h"

#include "dct_consts.h"
#include "xlib.h"

#include <new>
#include <type_traits>

namespace {

using namespace cxdct;

// x * c as a 32-bit two's-complement term.
inline uint32_t Mul(int32_t x, int32_t c) {
    return uint32_t(x) * uint32_t(c);
}

// 1-D inverse transform of x[0..7] (stride 1) into y[0..7], shift k.
template <int k> inline void Inverse1d(const int32_t* x, int32_t* y) {
    uint32_t e0 = Mul(x[0] + x[4], kC4), e1 = Mul(x[0] - x[4], kC4);
    uint32_t a = Mul(x[2], kC2) + Mul(x[6], kC6);
    uint32_t b = Mul(x[2], kC6) - Mul(x[6], kC2);
    uint32_t o0 = Mul(x[1], kC1) + Mul(x[3], kC3) + Mul(x[5], kC5) + Mul(x[7], kC7);
    uint32_t o1 = Mul(x[1], kC3) - Mul(x[3], kC7) - Mul(x[5], kC1) - Mul(x[7], kC5);
    uint32_t o2 = Mul(x[1], kC5) - Mul(x[3], kC1) + Mul(x[5], kC7) + Mul(x[7], kC3);
    uint32_t o3 = Mul(x[1], kC7) - Mul(x[3], kC5) + Mul(x[5], kC3) - Mul(x[7], kC1);
    y[0] = RoundShift<k>(e0 + a + o0);
    y[7] = RoundShift<k>(e0 + a - o0);
    y[1] = RoundShift<k>(e1 + b + o1);
    y[6] = RoundShift<k>(e1 + b - o1);
    y[2] = RoundShift<k>(e1 - b + o2);
    y[5] = RoundShift<k>(e1 - b - o2);
    y[3] = RoundShift<k>(e0 - a + o3);
    y[4] = RoundShift<k>(e0 - a - o3);
}

// 1-D forward transform of x[0..7] into y[0..7], shift k.
template <int k> inline void Forward1d(const int32_t* x, int32_t* y) {
    int32_t s0 = x[0] + x[7], s1 = x[1] + x[6], s2 = x[2] + x[5], s3 = x[3] + x[4];
    int32_t d0 = x[0] - x[7], d1 = x[1] - x[6], d2 = x[2] - x[5], d3 = x[3] - x[4];
    y[0] = RoundShift<k>(Mul(s0 + s1 + s2 + s3, kC4));
    y[4] = RoundShift<k>(Mul(s0 + s3 - s1 - s2, kC4));
    y[2] = RoundShift<k>(Mul(s0 - s3, kC2) + Mul(s1 - s2, kC6));
    y[6] = RoundShift<k>(Mul(s0 - s3, kC6) - Mul(s1 - s2, kC2));
    y[1] = RoundShift<k>(Mul(d0, kC1) + Mul(d1, kC3) + Mul(d2, kC5) + Mul(d3, kC7));
    y[3] = RoundShift<k>(Mul(d0, kC3) - Mul(d1, kC7) - Mul(d2, kC1) - Mul(d3, kC5));
    y[5] = RoundShift<k>(Mul(d0, kC5) - Mul(d1, kC1) + Mul(d2, kC7) + Mul(d3, kC3));
    y[7] = RoundShift<k>(Mul(d0, kC7) - Mul(d1, kC5) + Mul(d2, kC3) - Mul(d3, kC1));
}

// Low 16 bits of v as a signed value.
inline int16_t Low16(int32_t v) {
    return int16_t(uint16_t(uint32_t(v)));
}

inline int16_t Clamp(int32_t v, int32_t lo, int32_t hi) {
    return int16_t(v < lo ? lo : v > hi ? hi : v);
}

// One stored row of the block through the 1-D transform, shift k, in place,
// keeping the low 16 bits of every result.
template <bool inverse, int k> inline void RowPass(int16_t* row) {
    int32_t x[8], y[8];
    bool acZero = true;
    for (int i = 0; i < 8; ++i) {
        x[i] = row[i];
        acZero = acZero && (i == 0 || row[i] == 0);
    }
    if (inverse && k == 12 && acZero) {
        // DC-only row: every output is R12(x0 * c4).
        int16_t dc = Low16(RoundShift<12>(Mul(x[0], kC4)));
        for (int i = 0; i < 8; ++i)
            row[i] = dc;
        return;
    }
    if (inverse)
        Inverse1d<k>(x, y);
    else
        Forward1d<k>(x, y);
    for (int i = 0; i < 8; ++i)
        row[i] = Low16(y[i]);
}

template <bool inverse> void Transform2d(int16_t* block) {
    const int32_t lo = inverse ? -256 : -2048, hi = inverse ? 255 : 2047;
    for (int r = 0; r < 8; ++r)
        RowPass<inverse, 12>(block + 8 * r);
    for (int r = 1; r < 8; ++r) {
        for (int c = 0; c < r; ++c) {
            int16_t v = block[8 * r + c];
            block[8 * r + c] = block[8 * c + r];
            block[8 * c + r] = v;
        }
    }
    for (int r = 0; r < 8; ++r)
        RowPass<inverse, 18>(block + 8 * r);
    for (int i = 0; i < 64; ++i)
        block[i] = Clamp(block[i], lo, hi);
}

// Creates T, or null; a CxException from the attempt is swallowed.
template <class T> CxDct* TryCreate() {
    try {
        return new (std::nothrow) T;
    } catch (const CxException&) {
        return nullptr;
    }
}

// The AVX2 transform where there is one (Avx2 = void: none).
template <class Avx2> CxDct* TryCreateAvx2() {
    if constexpr (std::is_void_v<Avx2>)
        return nullptr;
    else
        return TryCreate<Avx2>();
}

template <class Avx2, class Sse2, class Mmx, class Plain> CxDct* CreateDct() {
    const uint32_t features = CxSystemInfo.cpuFeatures;
    if (features & kCpuMmx) {
        if ((features & (kCpuSse2 | kCpuAvx2)) == (kCpuSse2 | kCpuAvx2)) {
            if (CxDct* dct = TryCreateAvx2<Avx2>())
                return dct;
        }
        if (features & kCpuSse2) {
            if (CxDct* dct = TryCreate<Sse2>())
                return dct;
        }
        if (CxDct* dct = TryCreate<Mmx>())
            return dct;
    }
    CxDct* dct = TryCreate<Plain>();
    if (!dct)
        CX_THROW(kCxLibraryError, kCxErrCreateFailed);
    return dct;
}

} // namespace

CxDct::~CxDct() = default;

void CxDct::Release() {
    delete this;
}

void CxDct::TransformAdd(int16_t* block, uint8_t* dst, int32_t pitch) {
    Transform(block);
    for (int r = 0; r < 8; ++r, dst += pitch)
        for (int c = 0; c < 8; ++c) {
            const int32_t v = dst[c] + block[8 * r + c];
            dst[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void CxDct::TransformPut(int16_t* block, uint8_t* dst, int32_t pitch) {
    Transform(block);
    for (int r = 0; r < 8; ++r, dst += pitch)
        for (int c = 0; c < 8; ++c) {
            const int32_t v = block[8 * r + c];
            dst[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void CxDct::TransformAddPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB, int32_t pitch) {
    TransformAdd(a, dstA, pitch);
    TransformAdd(b, dstB, pitch);
}

void CxDct::TransformPutPair(int16_t* a, int16_t* b, uint8_t* dstA, uint8_t* dstB, int32_t pitch) {
    TransformPut(a, dstA, pitch);
    TransformPut(b, dstB, pitch);
}

void CxIdctPlain::Transform(int16_t* block) {
    Transform2d<true>(block);
}

void CxFdctPlain::Transform(int16_t* block) {
    Transform2d<false>(block);
}

CxDct* CreateIdct() {
    return CreateDct<CxIdctAvx2, CxIdctSse2, CxIdctMmx, CxIdctPlain>();
}

CxDct* CreateFdct() {
    return CreateDct<void, CxFdctSse2, CxFdctMmx, CxFdctPlain>();
}
