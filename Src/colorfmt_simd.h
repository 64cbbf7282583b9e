// Colour converters: the 4:2:0 / 4:2:2 -> RGB kernel body shared by the SSE2
// and AVX2 classes, written once over a vector type V.
//
// Included by colorfmt_sse2.cpp and colorfmt_avx2.cpp only, each after
// defining LM_SIMD (the target attribute of its instruction set) and a
// vector-operations type V (every function of it carrying LM_SIMD) that it
// hands to YuvPairsToRgbSimd. Everything here lives in an unnamed namespace,
// so the two instruction sets' copies stay apart.
//
// V::Reg holds V::kLanes 128-bit lanes; every operation but the loads and the
// stores works within each lane. A step converts 16 * kLanes pixels (8 *
// kLanes chroma samples); its first half (pixels 0 .. 8 kLanes - 1) lies in
// the "lo" registers, lane i of them pixels 8i .. 8i + 7, the second half in
// the "hi" registers likewise. V provides:
//   Zero, Set16(w), Set32(d); Add32, Madd16, And, Or; Shr16<n>;
//   UnpackLo/Hi 16 and 32; PackUs16 (signed words -> bytes);
//   LumaWords(p, lo, hi): the step's luma times 8 as words in that layout;
//   ChromaWords(cr, cb, lo, hi): words 8Cr 8Cb of each sample, its pair of
//   pixels' luma words beside it (samples 4i .. 4i + 3 in lane i of lo);
//   StoreRow(d, q, n): n registers of pixels in order, the first n / 2 from
//   the first half (lane 0 before lane 1 of each), then the second;
//   StoreRgb24(d, c): the step's RGB 24 pixels from its Channels, with
//   V::kRgb24Tail covered pixels after them written too.
//
// The arithmetic is the plain class's, exactly: every channel is formed as
// 8 * S in a 32-bit lane, S = 9539 * Y + (chroma term) + (all constants), so
// the high word of the lane is S >> 13 (an int16 in -300..560 for 8-bit
// inputs), and packuswb clamps it to 0..255 exactly. Luma words Y0 Y1 .. Y7
// (scaled by 8) as lanes (Y2k, Y2k+1): pmaddwd against (9539, 0) gives the
// even pixels, against (0, 9539) the odd ones, each lane k next to chroma
// sample k. Packing the lanes of pixels 0, 2 .. 14 (packuswb of the two
// halves) leaves those pixels' results in the high bytes of eight words,
// without a separate extraction of the high words; the packers work on these
// even and odd words and interleave the two at the end.
#pragma once

#include "colorfmt_plain.h"

// The step functions are always inlined: a call per step (which GCC makes
// for -m32 otherwise, realigning the stack for every one) costs more than the
// step's own work.
#define LM_SIMD_STEP LM_SIMD __attribute__((always_inline)) inline

namespace colorconv {

namespace {

// Two signed 16-bit words as one 32-bit lane (lo in the low word).
constexpr int32_t WordPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(hi) << 16 |
                                (static_cast<uint32_t>(lo) & 0xFFFF));
}

// One step's three channels: the results of the even pixels (e) and of the
// odd pixels (o) in the high byte of each word, garbage in the low byte.
template <class V> struct Channels {
    using Reg = typename V::Reg;
    Reg re, ro, ge, go, be, bo;
};

// B G R 0 dwords: De[0] pixels 0, 2, 4, 6; De[1] 8 .. 14; Do likewise the odd.
template <class V> struct PixelDwords {
    using Reg = typename V::Reg;
    Reg de[2], dor[2];

    LM_SIMD_STEP explicit PixelDwords(const Channels<V>& c) {
        const Reg high = V::Set16(static_cast<int16_t>(0xFF00));
        const Reg bgE = V::Or(V::And(c.ge, high), V::template Shr16<8>(c.be));
        const Reg bgO = V::Or(V::And(c.go, high), V::template Shr16<8>(c.bo));
        const Reg rE = V::template Shr16<8>(c.re), rO = V::template Shr16<8>(c.ro);
        de[0] = V::UnpackLo16(bgE, rE);
        de[1] = V::UnpackHi16(bgE, rE);
        dor[0] = V::UnpackLo16(bgO, rO);
        dor[1] = V::UnpackHi16(bgO, rO);
    }
};

template <class V> struct SimdRgb32 {
    static constexpr size_t kBytes = 4;
    static constexpr uint32_t kTail = 0;
    static LM_SIMD_STEP void Put(uint8_t* d, const Channels<V>& c) {
        using Reg = typename V::Reg;
        const PixelDwords<V> p(c);
        const Reg q[4] = {V::UnpackLo32(p.de[0], p.dor[0]), V::UnpackHi32(p.de[0], p.dor[0]),
                          V::UnpackLo32(p.de[1], p.dor[1]), V::UnpackHi32(p.de[1], p.dor[1])};
        V::StoreRow(d, q, 4);
    }
};

// RGB 24 goes through V::StoreRgb24(d, c), which takes one of the two forms
// below: byte triples built from words (Rgb24Qwords), or dwords B G R 0
// squeezed by a byte shuffle.
template <class V> struct SimdRgb24 {
    static constexpr size_t kBytes = 3;
    static constexpr uint32_t kTail = V::kRgb24Tail;
    static LM_SIMD_STEP void Put(uint8_t* d, const Channels<V>& c) { V::StoreRgb24(d, c); }
};

// The 6 bytes B G R B G R of pixel pair k (pixels 2k, 2k+1) in the low bytes
// of qwords, two pairs a register: q[0] pairs 0, 1; q[1] 2, 3; q[2] 4, 5;
// q[3] 6, 7. Built from the words B0 G0, R0 B1, G1 R1 of each pair.
template <class V> struct Rgb24Qwords {
    using Reg = typename V::Reg;
    Reg q[4];

    LM_SIMD_STEP explicit Rgb24Qwords(const Channels<V>& c) {
        const Reg high = V::Set16(static_cast<int16_t>(0xFF00)), zero = V::Zero();
        const Reg w0 = V::Or(V::And(c.ge, high), V::template Shr16<8>(c.be));
        const Reg w1 = V::Or(V::And(c.bo, high), V::template Shr16<8>(c.re));
        const Reg w2 = V::Or(V::And(c.ro, high), V::template Shr16<8>(c.go));
        const Reg aLo = V::UnpackLo16(w0, w1), aHi = V::UnpackHi16(w0, w1);
        const Reg bLo = V::UnpackLo16(w2, zero), bHi = V::UnpackHi16(w2, zero);
        q[0] = V::UnpackLo32(aLo, bLo);
        q[1] = V::UnpackHi32(aLo, bLo);
        q[2] = V::UnpackLo32(aHi, bHi);
        q[3] = V::UnpackHi32(aHi, bHi);
    }
};

// 16-bit words of the even and odd pixels -> pixels 0..7 and 8..15 (per lane).
template <class V> LM_SIMD_STEP void PutWords(uint8_t* d, typename V::Reg we, typename V::Reg wo) {
    const typename V::Reg q[2] = {V::UnpackLo16(we, wo), V::UnpackHi16(we, wo)};
    V::StoreRow(d, q, 2);
}

// R7..R3 G7..G2 B7..B3 from the high bytes of r, g, b.
template <class V> struct SimdRgb565 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    static LM_SIMD_STEP typename V::Reg Word(typename V::Reg r, typename V::Reg g,
                                             typename V::Reg b) {
        return V::Or(V::Or(V::And(r, V::Set16(static_cast<int16_t>(0xF800))),
                           V::And(V::template Shr16<5>(g), V::Set16(0x07E0))),
                     V::template Shr16<11>(b));
    }
    static LM_SIMD_STEP void Put(uint8_t* d, const Channels<V>& c) {
        PutWords<V>(d, Word(c.re, c.ge, c.be), Word(c.ro, c.go, c.bo));
    }
};

// 0 R7..R3 G7..G3 B7..B3.
template <class V> struct SimdRgb555 {
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kTail = 0;
    static LM_SIMD_STEP typename V::Reg Word(typename V::Reg r, typename V::Reg g,
                                             typename V::Reg b) {
        return V::Or(V::Or(V::And(V::template Shr16<1>(r), V::Set16(0x7C00)),
                           V::And(V::template Shr16<6>(g), V::Set16(0x03E0))),
                     V::template Shr16<11>(b));
    }
    static LM_SIMD_STEP void Put(uint8_t* d, const Channels<V>& c) {
        PutWords<V>(d, Word(c.re, c.ge, c.be), Word(c.ro, c.go, c.bo));
    }
};

template <class V, class Pack> struct SimdPackerFor;
template <class V> struct SimdPackerFor<V, PackRgb32> { using Type = SimdRgb32<V>; };
template <class V> struct SimdPackerFor<V, PackRgb24> { using Type = SimdRgb24<V>; };
template <class V> struct SimdPackerFor<V, PackRgb565> { using Type = SimdRgb565<V>; };
template <class V> struct SimdPackerFor<V, PackRgb555> { using Type = SimdRgb555<V>; };

// 4:2:0 (SY 1) / 4:2:2 (SY 0) -> RGB with the plain class's arithmetic and
// coverage, 16 * V::kLanes pixels per step and line.
template <class V, int SY, class Pack> struct YuvPairsToRgbSimd {
    using Reg = typename V::Reg;
    using Out = typename SimdPackerFor<V, Pack>::Type;
    static constexpr uint32_t kStep = 16 * V::kLanes;

    // All constants of one channel, times 8: rounding, luma offset 16, chroma
    // offset 128 for both chroma coefficients (cr, cb).
    static constexpr int32_t Bias8(int32_t cr, int32_t cb) {
        return 8 * (4096 - 16 * 9539 - 128 * cr - 128 * cb);
    }

    // 8 * (chroma term + constants) per lane, lo and hi as ChromaWords.
    struct Terms {
        Reg rLo, rHi, gLo, gHi, bLo, bHi;
    };

    static LM_SIMD_STEP Terms TermsAt(const uint8_t* cb, const uint8_t* cr) {
        Reg lo, hi;
        V::ChromaWords(cr, cb, lo, hi);
        const Reg kr = V::Set32(WordPair(13072, -9));
        const Reg kg = V::Set32(WordPair(-6660, -3205));
        const Reg kb = V::Set32(WordPair(9, 16527));
        const Reg br = V::Set32(Bias8(13072, -9));
        const Reg bg = V::Set32(Bias8(-6660, -3205));
        const Reg bb = V::Set32(Bias8(9, 16527));
        Terms t;
        t.rLo = V::Add32(V::Madd16(lo, kr), br);
        t.rHi = V::Add32(V::Madd16(hi, kr), br);
        t.gLo = V::Add32(V::Madd16(lo, kg), bg);
        t.gHi = V::Add32(V::Madd16(hi, kg), bg);
        t.bLo = V::Add32(V::Madd16(lo, kb), bb);
        t.bHi = V::Add32(V::Madd16(hi, kb), bb);
        return t;
    }

    // Results of lanes a (first half) and b (second half) in the high bytes.
    static LM_SIMD_STEP Reg Channel(Reg a, Reg b, Reg ca, Reg cb) {
        return V::PackUs16(V::Add32(a, ca), V::Add32(b, cb));
    }

    static LM_SIMD_STEP void Pixels(const uint8_t* lum, uint8_t* dst, const Terms& c) {
        Reg yLo, yHi;
        V::LumaWords(lum, yLo, yHi);
        const Reg ke = V::Set32(WordPair(9539, 0)), ko = V::Set32(WordPair(0, 9539));
        const Reg eLo = V::Madd16(yLo, ke), oLo = V::Madd16(yLo, ko);
        const Reg eHi = V::Madd16(yHi, ke), oHi = V::Madd16(yHi, ko);
        Channels<V> ch;
        // The even pixels first, then the odd: fewer registers live at once
        // (the i686 build has 8).
        ch.re = Channel(eLo, eHi, c.rLo, c.rHi);
        ch.ge = Channel(eLo, eHi, c.gLo, c.gHi);
        ch.be = Channel(eLo, eHi, c.bLo, c.bHi);
        ch.ro = Channel(oLo, oHi, c.rLo, c.rHi);
        ch.go = Channel(oLo, oHi, c.gLo, c.gHi);
        ch.bo = Channel(oLo, oHi, c.bLo, c.bHi);
        Out::Put(dst, ch);
    }

    // The kStep pixels from x (even) of the line pair (4:2:0) or line.
    static LM_SIMD_STEP void Step(const YuvRows<1, SY>& r, uint32_t x) {
        const Terms c = TermsAt(r.cb + x / 2, r.cr + x / 2);
        Pixels(r.lum[0] + x, r.dst[0] + Out::kBytes * x, c);
        if (SY)
            Pixels(r.lum[1] + x, r.dst[1] + Out::kBytes * x, c);
    }

    // In a build with 8 vector registers (i686) the chroma terms of up to
    // kChunk steps are formed once into memory and read back by the pixel
    // loop of each line of the block row: held in registers beside a line's
    // work they would spill in every step. With 16 registers they stay in
    // registers through the step of both lines.
#if defined(__x86_64__)
    static constexpr uint32_t kChunk = 0;
#else
    static constexpr uint32_t kChunk = 8;
#endif

    // Steps [0, steps) of a block row, the terms through memory.
    static LM_SIMD_STEP void StepsFromMemory(const YuvRows<1, SY>& r, uint32_t steps) {
        Terms terms[kChunk];
        for (uint32_t s0 = 0; s0 < steps; s0 += kChunk) {
            const uint32_t n = steps - s0 < kChunk ? steps - s0 : kChunk;
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t x = kStep * (s0 + i);
                terms[i] = TermsAt(r.cb + x / 2, r.cr + x / 2);
            }
            for (int k = 0; k <= SY; ++k)
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t x = kStep * (s0 + i);
                    Pixels(r.lum[k] + x, r.dst[k] + Out::kBytes * x, terms[i]);
                }
        }
    }

    // A line whose covered width is not a whole number of steps ends with one
    // more step that overlaps the one before (its results are the same
    // bytes), so only the pixels after the last kStep go through the scalar
    // code: none but the RGB 24 spill pixels when the line holds a step.
    static LM_SIMD void Run(const ColorConvertParams& p) {
        const uint32_t cols = p.width >> 1, rows = p.height >> SY;
        const uint32_t covered = cols << 1;
        // Pixels the steps may write whole; even, as covered and kTail are.
        const uint32_t owned = covered > Out::kTail ? covered - Out::kTail : 0;
        const uint32_t steps = owned / kStep;
        const uint32_t done = steps ? owned : 0;
        for (uint32_t j = 0; j < rows; ++j) {
            const YuvRows<1, SY> r(p, j);
            if constexpr (kChunk != 0)
                StepsFromMemory(r, steps);
            else
                for (uint32_t s = 0; s < steps; ++s)
                    Step(r, kStep * s);
            if (steps && owned % kStep)
                Step(r, owned - kStep);
            RgbFromYuvBlocks<1, SY, Pack>(r, done / 2, cols);
        }
    }
};

} // namespace

} // namespace colorconv

#undef LM_SIMD_STEP
