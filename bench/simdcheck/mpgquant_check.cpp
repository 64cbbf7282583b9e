// Plain against MMX quantiser Rescale: exact parity on random matrices for
// every quantiser_scale the streams can select, and the speed ratio.
#include "simdcheck.h"

#include "mpgquant.h"

#include <cstring>

namespace {

// Writes the same values into all four slots of both quantisers. It does not rescale, so callers
// follow it with SetScale before reading ScaledMatrix.
void LoadRandomMatrices(SimdRng& rng, MpegQuantizer& a, MpegQuantizer& b) {
    for (int32_t slot = 0; slot < 4; ++slot) {
        int32_t* ma = a.MatrixForLoad(slot);
        int32_t* mb = b.MatrixForLoad(slot);
        // About a quarter of the matrices hold only 1 and 255, the ends of the range.
        const bool extreme = rng.Range(0, 3) == 0;
        for (int i = 0; i < 64; ++i)
            ma[i] = mb[i] = extreme ? (rng.Range(0, 1) ? 255 : 1) : rng.Range(1, 255);
    }
}

bool RunQuant(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 20000;
    if (!SimdHas(kCpuMmx)) {
        std::printf("  skipped: no MMX\n");
        return true;
    }
    SimdRng rng(seed);
    MpegQuantizerPlain plain;
    MpegQuantizerMmx mmx;
    for (uint32_t n = 0; n < iterations; ++n) {
        // New matrices go in before every SetScale, so each iteration compares results scaled from
        // fresh values.
        LoadRandomMatrices(rng, plain, mmx);
        const int32_t scale = quantiserScaleTable[rng.Range(0, 31)][rng.Range(0, 1)];
        plain.SetScale(scale);
        mmx.SetScale(scale);
        for (int32_t slot = 0; slot < 4; ++slot) {
            // Compares 64 entries of 4 bytes each, the whole matrix, and stops at the first slot
            // that differs.
            if (std::memcmp(plain.ScaledMatrix(slot), mmx.ScaledMatrix(slot), 64 * 4) != 0) {
                std::printf("rescale mismatch: seed %u iteration %u scale %d slot %d\n", seed, n,
                            scale, slot);
                return false;
            }
        }
    }
    return true;
}

void BenchQuant() {
    if (!SimdHas(kCpuMmx))
        return;
    SimdRng rng(1);
    MpegQuantizerPlain plain;
    MpegQuantizerMmx mmx;
    LoadRandomMatrices(rng, plain, mmx);
    // The scale alternates between 2 and 4, so successive calls on one quantiser never ask for the
    // value already set.
    int32_t scale = 2;
    const double plainNs = SimdTimeNs(
        [&] {
            plain.SetScale(scale);
            scale = scale == 2 ? 4 : 2;
        },
        100000);
    const double mmxNs = SimdTimeNs(
        [&] {
            mmx.SetScale(scale);
            scale = scale == 2 ? 4 : 2;
        },
        100000);
    SimdReport("quantiser rescale", plainNs, mmxNs);
}

// Fixed text, printed whether or not this processor has MMX.
void ListQuant() {
    SimdListKernel("quantiser Rescale", "plain, mmx");
}

} // namespace

SIMDCHECK_REGISTER(quant, RunQuant, BenchQuant, ListQuant);
