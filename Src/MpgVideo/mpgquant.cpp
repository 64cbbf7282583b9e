// Inverse quantisation: matrices, scale tables and the four dequantisers.
#include "mpgquant.h"

#include <mmintrin.h>

#include <cstring>
#include <new>

#include "xlib.h"
#include "xvlc.h"

namespace {

// MPEG-2 mismatch control: when the sum of all 64 coefficients is even, the
// lowest bit of the last one is inverted. 'parity' is the XOR of the low bits.
inline void MismatchControl(int16_t* block, int32_t parity) {
    // The XOR of the low bits equals the low bit of the sum, so 0 means even. A block of zeros
    // counts as even too and leaves with block[63] = 1.
    if ((parity & 1) == 0)
        block[63] = int16_t(block[63] ^ 1);
}

} // namespace

// Both scales start at 0, so only dirty makes a first SetScale(0) call Rescale, which is pure
// virtual and cannot run from here.
MpegQuantizer::MpegQuantizer() : intraDcMult(8), dirty(true), requestedScale(0), computedScale(0) {
    ResetMatrices();
    for (auto& matrix : scaled)
        for (int32_t& v : matrix)
            v = 0;
    for (ScanWeights& w : weights) {
        for (int32_t& v : w.weights)
            v = 0;
        for (uint8_t& v : w.positions)
            v = 0;
        for (auto& values : w.firstOne)
            for (int32_t& v : values)
                v = 0; // 0x, no 1s: stays 0
    }
}

MpegQuantizer::~MpegQuantizer() = default;

void MpegQuantizer::Release() {
    // The object must come from new, as in CreateQuantizer, and no member may be touched after
    // this.
    delete this;
}

void MpegQuantizer::ResetMatrices() {
    for (int i = 0; i < 64; ++i) {
        raw[kIntraSlot][i] = raw[kChromaIntraSlot][i] = defaultIntraMatrix[i];
        raw[kNonIntraSlot][i] = raw[kChromaNonIntraSlot][i] = 16;
    }
    for (int k = 0; k < 4; ++k)
        use[k] = scaled[k];
    dirty = true;
    StaleOrder();
}

// The flags are set before the caller writes, so all 64 weights must be in place before the next
// SetScale or Weights call. Loading slot 0 or 1 redirects the chroma slot as well, so a separate
// chroma matrix has to be loaded after it.
int32_t* MpegQuantizer::MatrixForLoad(int32_t slot) {
    slot &= 3;
    use[slot] = scaled[slot];
    if (slot < 2)
        use[slot + 2] = scaled[slot];
    dirty = true;
    StaleOrder();
    return raw[slot];
}

void MpegQuantizer::SaveMatrices(Matrices& m) const {
    std::memcpy(m.raw, raw, sizeof raw);
    // The pointer distance in elements over 64 gives the slot: scaled[2] lies 128 elements in,
    // hence 2.
    for (int32_t k = 0; k < 4; ++k)
        m.source[k] = static_cast<int32_t>(use[k] - scaled[0]) / 64;
}

void MpegQuantizer::RestoreMatrices(const Matrices& m) {
    std::memcpy(raw, m.raw, sizeof raw);
    for (int32_t k = 0; k < 4; ++k)
        use[k] = scaled[m.source[k] & 3];
    // The scaled values are not part of the saved state; the next SetScale builds them again, even
    // for an unchanged scale.
    dirty = true;
    StaleOrder();
}

void MpegQuantizer::SetScale(int32_t scale) {
    // Stored before the test because Rescale reads requestedScale, not an argument.
    requestedScale = scale;
    if (scale != computedScale || dirty) {
        Rescale();
        computedScale = scale;
        dirty = false;
        // The ordered raw weights do not depend on the scale, so they are kept and only the
        // products go stale.
        StaleWeights();
    }
}

void MpegQuantizer::StaleWeights() {
    for (const uint8_t*& s : weightsScan)
        s = nullptr;
}

void MpegQuantizer::StaleOrder() {
    StaleWeights();
    for (Order& o : order)
        o.scan = nullptr;
}

// A new scale multiplies the ordered weights again; a new matrix or scan
// orders them first.
void MpegQuantizer::OrderWeights(int32_t slot, const uint8_t* scan) {
    Order& o = order[slot];
    ScanWeights& w = weights[slot];
    if (o.scan != scan) {
        // Goes through use, so a chroma slot that shares a luma matrix orders the luma weights.
        const int32_t* r = raw[(use[slot] - scaled[0]) / 64];
        int32_t largest = 0;
        for (int32_t i = 0; i < 64; ++i) {
            const int32_t v = r[scan[i]];
            o.raw[63 - i] = v;
            w.positions[64 + 63 - i] = scan[i];
            largest = v > largest ? v : largest;
        }
        o.largest = largest;
        o.scan = scan;
    }
    // raw * scale, as Rescale makes the scaled matrices.
    const int32_t scale = computedScale;
    // Only the upper half is written; entries 0 to 63 keep the zeros of the constructor, which
    // reads at negative k rely on.
    for (int32_t k = 0; k < 64; ++k)
        w.weights[64 + k] = o.raw[k] * scale;
    // The non-intra bound, (2 |level| + 1) m / 32, holds the intra one,
    // |level| m / 16, too: either formula may read any slot.
    w.unsaturated = ((2 * kDctMaxTableLevel + 1) * o.largest * scale >> 5) <= 2047;
    // Factor 3 is 2 * 1 + 1 for level 1. With m0 = 64, 3 * 64 >> 5 = 6: MPEG-2 stores 6 and -6,
    // MPEG-1 5 and -5.
    const int32_t m0 = w.WeightAt(0);
    w.firstOne[0][2] = DequantiseFactor<false, false>(3, 0, m0);
    w.firstOne[0][3] = DequantiseFactor<false, false>(3, -1, m0);
    w.firstOne[1][2] = DequantiseFactor<true, false>(3, 0, m0);
    w.firstOne[1][3] = DequantiseFactor<true, false>(3, -1, m0);
    weightsScan[slot] = scan;
}

void MpegQuantizer::DequantIntra1(int16_t* block, int32_t slot) {
    const int32_t* m = use[slot & 3];
    // The DC takes its own multiplier instead of m[0], and is neither oddified nor saturated.
    block[0] = int16_t(block[0] * intraDcMult);
    for (int i = 1; i < 64; ++i) {
        const int32_t c = block[i];
        if (c != 0)
            block[i] = int16_t(DequantiseLevel<false, true>(c, m[i]));
    }
}

void MpegQuantizer::DequantInter1(int16_t* block, int32_t slot) {
    const int32_t* m = use[slot & 3];
    for (int i = 0; i < 64; ++i) {
        const int32_t c = block[i];
        // Zeros must be skipped: the non-intra formula would turn level 0 on weight 64 into 64 >>
        // 5 = 2, oddified to 1.
        if (c != 0)
            block[i] = int16_t(DequantiseLevel<false, false>(c, m[i]));
    }
}

void MpegQuantizer::DequantIntra2(int16_t* block, int32_t slot) {
    const int32_t* m = use[slot & 3];
    int32_t parity = 0;
    if (block[0] != 0) {
        block[0] = int16_t(SaturateCoefficient(block[0] * intraDcMult));
        parity = block[0];
    }
    for (int i = 1; i < 64; ++i) {
        const int32_t c = block[i];
        if (c != 0) {
            const int32_t v = DequantiseLevel<true, true>(c, m[i]);
            block[i] = int16_t(v);
            // Whole values are XORed, but only bit 0 counts; it is right for negative values too.
            // Skipped zeros would not change it.
            parity ^= v;
        }
    }
    MismatchControl(block, parity);
}

void MpegQuantizer::DequantInter2(int16_t* block, int32_t slot) {
    const int32_t* m = use[slot & 3];
    int32_t parity = 0;
    for (int i = 0; i < 64; ++i) {
        const int32_t c = block[i];
        if (c != 0) {
            const int32_t v = DequantiseLevel<true, false>(c, m[i]);
            block[i] = int16_t(v);
            parity ^= v;
        }
    }
    // Runs after the loop, since parity needs every saturated result and the flipped bit must not
    // be dequantised.
    MismatchControl(block, parity);
}

void MpegQuantizerPlain::Rescale() {
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 64; ++i)
            scaled[k][i] = raw[k][i] * requestedScale;
}

// Weights (1..255) and the scale (0..112) fit in 16 bits and so does their
// product (<= 28560), so a low-half 16-bit multiply is exact.
__attribute__((target("mmx"))) void MpegQuantizerMmx::Rescale() {
    const __m64 scale = _mm_set1_pi16(int16_t(requestedScale));
    const __m64 zero = _mm_setzero_si64();
    for (int k = 0; k < 4; ++k) {
        const int32_t* src = raw[k];
        int32_t* dst = scaled[k];
        for (int i = 0; i < 64; i += 4) {
            // Lanes: w0 w1 | w2 w3 (32-bit) -> w0 w1 w2 w3 (16-bit) -> products
            // -> zero-extended back to two pairs of 32-bit values.
            __m64 lo, hi;
            std::memcpy(&lo, src + i, 8);
            std::memcpy(&hi, src + i + 2, 8);
            // The signed pack leaves weights up to 255 unchanged, and products stay below 32768,
            // so unpacking with zero restores the 32-bit values.
            const __m64 product = _mm_mullo_pi16(_mm_packs_pi32(lo, hi), scale);
            const __m64 out0 = _mm_unpacklo_pi16(product, zero);
            const __m64 out1 = _mm_unpackhi_pi16(product, zero);
            std::memcpy(dst + i, &out0, 8);
            std::memcpy(dst + i + 2, &out1, 8);
        }
    }
    // MMX shares its registers with the x87 unit; without this, later x87 floating-point code
    // could fail.
    _mm_empty();
}

MpegQuantizer* CreateQuantizer() {
    // If making the MMX object fails with either exception, control falls through to the plain
    // one. The caller owns the result and ends it with Release.
    if (CxSystemInfo.cpuFeatures & kCpuMmx) {
        try {
            return new MpegQuantizerMmx;
        } catch (const std::bad_alloc&) {
        } catch (const CxException&) {
        }
    }
    try {
        return new MpegQuantizerPlain;
    } catch (const std::bad_alloc&) {
    } catch (const CxException&) {
    }
    CX_THROW(kCxLibraryError, kCxErrCreateFailed);
}
