// Colour converters: the AVX2 classes, 4:2:0 / 4:2:2 -> RGB, through the
// kernel body shared with the SSE2 classes (colorfmt_simd.h): 32 pixels (16
// chroma samples) per step and line, each 128-bit lane doing 8 pixels of
// each half of the step (pixels 0..7 and 16..23 in lane 0, 8..15 and 24..31
// in lane 1), so that luma and chroma widen from 16 bytes with one vpmovzxbw
// each; only the loads and the stores cross lanes.
#include <immintrin.h>

#include "colorfmt_plain.h"

// Compiled for AVX2 whatever the target's baseline; the factory runs these
// classes only when the system information reports AVX2 (with MMX and SSE2).
#define CX_AVX2 __attribute__((target("avx2")))
#define LM_SIMD CX_AVX2

#include "colorfmt_simd.h"

namespace colorconv {

namespace {

// The vector operations of the shared kernel body: two 128-bit lanes.
struct Avx2Ops {
    using Reg = __m256i;
    static constexpr uint32_t kLanes = 2;
    // The last 16-byte store of a step writes 4 bytes of the two pixels after it.
    static constexpr uint32_t kRgb24Tail = 2;

    static CX_AVX2 Reg Zero() { return _mm256_setzero_si256(); }
    static CX_AVX2 Reg Set16(int16_t w) { return _mm256_set1_epi16(w); }
    static CX_AVX2 Reg Set32(int32_t d) { return _mm256_set1_epi32(d); }
    static CX_AVX2 Reg Add32(Reg a, Reg b) { return _mm256_add_epi32(a, b); }
    static CX_AVX2 Reg Madd16(Reg a, Reg b) { return _mm256_madd_epi16(a, b); }
    static CX_AVX2 Reg And(Reg a, Reg b) { return _mm256_and_si256(a, b); }
    static CX_AVX2 Reg Or(Reg a, Reg b) { return _mm256_or_si256(a, b); }
    template <int N> static CX_AVX2 Reg Shr16(Reg a) { return _mm256_srli_epi16(a, N); }
    static CX_AVX2 Reg UnpackLo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
    static CX_AVX2 Reg UnpackHi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
    static CX_AVX2 Reg UnpackLo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
    static CX_AVX2 Reg UnpackHi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
    static CX_AVX2 Reg PackUs16(Reg a, Reg b) { return _mm256_packus_epi16(a, b); }
    // Bytes p[0 .. 15] -> 8 * p[k] as words, lane 0 k = 0..7, lane 1 8..15.
    static CX_AVX2 Reg Words8(__m128i bytes) {
        return _mm256_slli_epi16(_mm256_cvtepu8_epi16(bytes), 3);
    }
    static CX_AVX2 __m128i Load128(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static CX_AVX2 void LumaWords(const uint8_t* p, Reg& lo, Reg& hi) {
        lo = Words8(Load128(p));
        hi = Words8(Load128(p + 16));
    }
    // Cr Cb byte pairs of samples 0..7 widen to lo, of 8..15 to hi.
    static CX_AVX2 void ChromaWords(const uint8_t* cr, const uint8_t* cb, Reg& lo, Reg& hi) {
        const __m128i v = Load128(cr), u = Load128(cb);
        lo = Words8(_mm_unpacklo_epi8(v, u));
        hi = Words8(_mm_unpackhi_epi8(v, u));
    }
    static CX_AVX2 void Store256(uint8_t* p, Reg v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static CX_AVX2 void Store128(uint8_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }

    // n registers, each half's n / 2 in turn: their lane 0 in order, then
    // their lane 1; a half of one register is one 32-byte store. 16-byte
    // stores (lane 1 by vextracti128 to memory) keep the stores off the
    // shuffle port, which the step's unpacks and packs already keep busy.
    static CX_AVX2 void StoreRow(uint8_t* d, const Reg* q, int n) {
        const int m = n / 2;
        for (int h = 0; h < 2; ++h, d += 32 * m, q += m) {
            if (m == 1) {
                Store256(d, q[0]);
                continue;
            }
            for (int k = 0; k < m; ++k) {
                Store128(d + 16 * k, _mm256_castsi256_si128(q[k]));
                Store128(d + 16 * (m + k), _mm256_extracti128_si256(q[k], 1));
            }
        }
    }

    static CX_AVX2 void StoreRgb24(uint8_t* d, const Channels<Avx2Ops>& c) {
        const PixelDwords<Avx2Ops> p(c);
        const Reg* de = p.de;
        const Reg* dor = p.dor;
        // Per lane: 4 pixels B G R 0 -> 12 bytes B G R, then 4 zero bytes.
        const Reg squeeze =
            _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        const Reg v[4] = {_mm256_shuffle_epi8(_mm256_unpacklo_epi32(de[0], dor[0]), squeeze),
                          _mm256_shuffle_epi8(_mm256_unpackhi_epi32(de[0], dor[0]), squeeze),
                          _mm256_shuffle_epi8(_mm256_unpacklo_epi32(de[1], dor[1]), squeeze),
                          _mm256_shuffle_epi8(_mm256_unpackhi_epi32(de[1], dor[1]), squeeze)};
        // In pixel order (v[0] and v[1] the first half, 4 pixels a lane), so
        // that each store's 4 spare bytes are written over by the next.
        for (int h = 0; h < 2; ++h, d += 48) {
            Store128(d, _mm256_castsi256_si128(v[2 * h]));
            Store128(d + 12, _mm256_castsi256_si128(v[2 * h + 1]));
            Store128(d + 24, _mm256_extracti128_si256(v[2 * h], 1));
            Store128(d + 36, _mm256_extracti128_si256(v[2 * h + 1], 1));
        }
    }
};

template <int SY, class Pack> using YuvPairsToRgbAvx2 = YuvPairsToRgbSimd<Avx2Ops, SY, Pack>;

const ConverterMaker kAvx2[] = {
    {Key(CF_YUV420, CF_RGB32), Make<YuvPairsToRgbAvx2<1, PackRgb32>>},
    {Key(CF_YUV422, CF_RGB32), Make<YuvPairsToRgbAvx2<0, PackRgb32>>},
    {Key(CF_YUV420, CF_RGB24), Make<YuvPairsToRgbAvx2<1, PackRgb24>>},
    {Key(CF_YUV422, CF_RGB24), Make<YuvPairsToRgbAvx2<0, PackRgb24>>},
    {Key(CF_YUV420, CF_RGB565), Make<YuvPairsToRgbAvx2<1, PackRgb565>>},
    {Key(CF_YUV422, CF_RGB565), Make<YuvPairsToRgbAvx2<0, PackRgb565>>},
    {Key(CF_YUV420, CF_RGB555), Make<YuvPairsToRgbAvx2<1, PackRgb555>>},
    {Key(CF_YUV422, CF_RGB555), Make<YuvPairsToRgbAvx2<0, PackRgb555>>},
};

} // namespace

ConverterTable Avx2Converters() {
    return {kAvx2, sizeof kAvx2 / sizeof kAvx2[0]};
}

} // namespace colorconv
