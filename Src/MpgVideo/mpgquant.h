// Inverse quantisation of MPEG-1 and MPEG-2 coefficient blocks.
//
// Coefficient blocks are 64 signed 16-bit values, column-major: the
// coefficient of horizontal frequency u and vertical frequency v is at
// index 8 * u + v. Matrices use the same order.
#pragma once

#include <cstdint>

#include "videosyntax.h"

// Matrix slots.
enum : int32_t {
    kIntraSlot = 0,
    kNonIntraSlot = 1,
    kChromaIntraSlot = 2,
    kChromaNonIntraSlot = 3,
};

// Coefficients saturate to [-2048, 2047] after dequantisation.
inline int32_t SaturateCoefficient(int32_t v) {
    return v > 2047 ? 2047 : (v < -2048 ? -2048 : v);
}

// One coefficient's reconstruction from a non-zero level of magnitude
// |level| (1..32768) and sign -1 (negative) or 0, on the scaled weight m
// (1..28560): intra |level| * m / 16, non-intra (2 |level| + 1) * m / 32, both
// truncated toward zero; MPEG-1 then moves even results one step toward zero
// (oddification); saturated to [-2048, 2047]. The one formula of the
// quantiser's dequantisers and the engine's coefficient loops, which give the
// factor of m (|level| intra, 2 |level| + 1 non-intra) from their tables;
// Saturate false where the result cannot pass 2047 in magnitude.
template <bool Mpeg2, bool Intra, bool Saturate = true>
inline int32_t DequantiseFactor(int32_t factor, int32_t sign, int32_t m) {
    int32_t v = (factor * m) >> (Intra ? 4 : 5);
    if (!Mpeg2) {
        // MPEG-1 oddification of a non-zero v (v >= 0 here), without a
        // branch: (v - 1) | 1 is -1 for v == 0, clamped to 0.
        const int32_t odd = (v - 1) | 1;
        v = odd & ~(odd >> 31);
    }
    if (Saturate) {
        const int32_t limit = 2047 - sign; // 2047 above zero, 2048 below
        v = v > limit ? limit : v;
    }
    return (v ^ sign) - sign;
}

// DequantiseFactor<true, false, false> (MPEG-2 non-intra, not saturating)
// from the signed factor f = +-(2 |level| + 1) and the bias 31 below zero, 0
// above, which turns the shift's rounding down into truncation toward zero.
inline int32_t DequantiseSignedNonIntra(int32_t f, int32_t bias, int32_t m) {
    return (f * m + bias) >> 5;
}

template <bool Mpeg2, bool Intra>
inline int32_t DequantiseCoefficient(int32_t magnitude, int32_t sign, int32_t m) {
    return DequantiseFactor<Mpeg2, Intra>(Intra ? magnitude : 2 * magnitude + 1, sign, m);
}

// DequantiseCoefficient of a signed non-zero level.
template <bool Mpeg2, bool Intra> inline int32_t DequantiseLevel(int32_t level, int32_t m) {
    const int32_t sign = level < 0 ? -1 : 0;
    return DequantiseCoefficient<Mpeg2, Intra>((level ^ sign) - sign, sign, m);
}

// The scaled matrix of one slot in scan order, for the coefficient loops,
// from the last scan position down: scan position 63 - k is block index
// Position(k), its scaled weight Weight(k). Below k = 0 (k in -64..-1) both
// read 0: the coefficient loops read there for a second code whose run
// passes the block, before the block fails.
struct ScanWeights {
    int32_t weights[128]; // Weight(k) at 64 + k
    uint8_t positions[128];
    int32_t Weight(intptr_t k) const { return weights[64 + k]; }
    uint8_t Position(intptr_t k) const { return positions[64 + k]; }
    // Of scan position i.
    int32_t WeightAt(int32_t i) const { return Weight(63 - i); }
    uint8_t PositionAt(int32_t i) const { return Position(63 - i); }
    // Nonzero when no level of magnitude up to kDctMaxTableLevel (xvlc.h)
    // saturates on these weights, in the intra formula or the non-intra one.
    int32_t unsaturated;
    // A non-intra block's first coefficient by the first two bits of the
    // block ([MPEG-2][bits]): 1s (run 0, level +1 for 10, -1 for 11)
    // dequantised at scan position 0; 0 for 0x, which starts another code.
    int32_t firstOne[2][4];
};

class MpegQuantizer {
public:
    MpegQuantizer();
    virtual ~MpegQuantizer();
    MpegQuantizer(const MpegQuantizer&) = delete;
    MpegQuantizer& operator=(const MpegQuantizer&) = delete;

    // Destroys this object.
    virtual void Release();

    // In place on one block with the scaled matrix use[slot]; results are
    // saturated to [-2048, 2047] except the MPEG-1 intra DC.
    virtual void DequantIntra1(int16_t* block, int32_t slot);
    virtual void DequantInter1(int16_t* block, int32_t slot);
    virtual void DequantIntra2(int16_t* block, int32_t slot);
    virtual void DequantInter2(int16_t* block, int32_t slot);

    // scaled[k][i] = raw[k][i] * the requested scale, for all four slots.
    virtual void Rescale() = 0;

    // raw[0], raw[2] = default intra; raw[1], raw[3] = 16s; use[k] = scaled[k].
    void ResetMatrices();
    // Storage of raw[slot] for the caller to write 64 weights into. Loading
    // slot 0 (1) also makes slot 2 (3) read scaled[0] (scaled[1]) again.
    int32_t* MatrixForLoad(int32_t slot);
    // Records quantiser_scale (0..112); rescales when it changed or a matrix did.
    void SetScale(int32_t scale);

    // The four loaded matrices and which slots read which, so that a header
    // that fails half-way can leave them as they were.
    struct Matrices {
        int32_t raw[4][64];
        int32_t source[4]; // slot whose scaled matrix use[k] reads
    };
    void SaveMatrices(Matrices& m) const;
    void RestoreMatrices(const Matrices& m);

    // The scaled matrix of slot in the order of scan (zigzagScan or
    // alternateScan), made on the first call after the scale, a matrix or the
    // scan changed.
    const ScanWeights& Weights(int32_t slot, const uint8_t* scan) {
        if (weightsScan[slot] != scan)
            OrderWeights(slot, scan);
        return weights[slot];
    }
    // Whether Weights(slot, scan) has nothing to make; then Made(slot) is it.
    bool WeightsMade(int32_t slot, const uint8_t* scan) const { return weightsScan[slot] == scan; }
    const ScanWeights& Made(int32_t slot) const { return weights[slot]; }

    // Read-only views for the engine and tests.
    const int32_t* RawMatrix(int32_t slot) const { return raw[slot]; }
    const int32_t* ScaledMatrix(int32_t slot) const { return use[slot]; }
    int32_t Scale() const { return computedScale; }

    int32_t intraDcMult; // 8 >> intra_dc_precision

protected:
    int32_t raw[4][64];    // weights 1..255
    int32_t scaled[4][64]; // raw * scale
    const int32_t* use[4]; // matrix each slot's dequantisers read
    bool dirty;            // a matrix changed since the last Rescale
    int32_t requestedScale;
    int32_t computedScale; // scale of the last Rescale

private:
    void OrderWeights(int32_t slot, const uint8_t* scan);
    void StaleWeights(); // the scale changed
    void StaleOrder();   // a matrix changed
    // The raw weights of a slot's matrix in the order of its ScanWeights.
    struct Order {
        int32_t raw[64];
        int32_t largest;
        const uint8_t* scan; // null when stale
    };
    Order order[4];
    const uint8_t* weightsScan[4]; // the scan weights[k] was made for; null when stale
    ScanWeights weights[4];
};

// Rescale with 32-bit multiplies.
class MpegQuantizerPlain : public MpegQuantizer {
public:
    void Rescale() override;
};

// Rescale with four 16-bit lanes per multiply; identical results since
// weight * scale <= 255 * 112 fits in 16 bits.
class MpegQuantizerMmx : public MpegQuantizer {
public:
    void Rescale() override;
};

// MMX variant when CxSystemInfo.cpuFeatures has kCpuMmx, else plain; defaults
// loaded. Throws CxException kCxErrCreateFailed when neither can be made.
MpegQuantizer* CreateQuantizer();
