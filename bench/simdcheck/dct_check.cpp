// Plain against MMX and SSE2 8x8 IDCT and FDCT: exact parity on random blocks
// inside the variants' agreement condition, MMX against SSE2 on any block
// (both saturate between the passes), and speed ratios.
#include "simdcheck.h"

#include <algorithm>

#include "blocks.h"
#include "dct.h"

namespace {

// Every variant of both transforms.
struct Transforms {
    CxIdctPlain idctPlain;
    CxIdctMmx idctMmx;
    CxIdctSse2 idctSse2;
    CxFdctPlain fdctPlain;
    CxFdctMmx fdctMmx;
    CxFdctSse2 fdctSse2;
};

bool Same(CxDct& ref, CxDct& simd, const DctBlock& in, const char* what, uint32_t n) {
    DctBlock a = in, b = in;
    ref.Transform(a.data());
    simd.Transform(b.data());
    for (int i = 0; i < 64; ++i) {
        if (a[i] != b[i]) {
            std::printf("%s block %u: index %d reference %d simd %d; input:", what, n, i, a[i],
                        b[i]);
            for (int k = 0; k < 64; ++k)
                std::printf("%s%d", k % 8 ? " " : "\n  ", in[k]);
            std::printf("\n");
            return false;
        }
    }
    return true;
}

bool RunDct(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 2000000;
    if (!SimdHas(kCpuMmx)) {
        std::printf("  skipped: no MMX\n");
        return true;
    }
    const bool sse2 = SimdHas(kCpuMmx | kCpuSse2);
    SimdRng rng(seed);
    Transforms t;
    for (uint32_t n = 0; n < iterations; ++n) {
        const DctBlock c = n & 1 ? CoefficientBlock(rng) : CodedBlock(rng);
        if (!Same(t.idctPlain, t.idctMmx, c, "idct mmx", n) ||
            (sse2 && !Same(t.idctPlain, t.idctSse2, c, "idct sse2", n)))
            return false;
        if (n % 4 == 0) {
            const DctBlock s = SampleBlock(rng);
            if (!Same(t.fdctPlain, t.fdctMmx, s, "fdct mmx", n) ||
                (sse2 && !Same(t.fdctPlain, t.fdctSse2, s, "fdct sse2", n)))
                return false;
        }
        if (sse2 && n % 8 == 0) {
            // Both SIMD variants narrow with saturation, so they agree with
            // each other on every block, pass-1 overflow included.
            const DctBlock w = AnyBlock(rng);
            if (!Same(t.idctMmx, t.idctSse2, w, "idct mmx/sse2 any", n) ||
                !Same(t.fdctMmx, t.fdctSse2, w, "fdct mmx/sse2 any", n))
                return false;
        }
    }
    return true;
}

// ns per Transform over a pool of blocks, the cost of copying each block in
// place first subtracted.
template <class Make> double TimeNs(CxDct* dct, Make make) {
    const uint32_t kPool = 1024;
    static DctBlock pool[kPool], work;
    SimdRng rng(7);
    for (DctBlock& b : pool)
        b = make(rng);
    uint32_t i = 0;
    auto run = [&] {
        work = pool[i++ & (kPool - 1)];
        if (dct)
            dct->Transform(work.data());
    };
    return SimdTimeNs(run, 1u << 16);
}

// Plain, MMX and SSE2 timed in alternation, best of three each, so that a
// change of machine load between them does not bias the ratios.
template <class Make>
void BenchVariants(const char* name, CxDct& plain, CxDct& mmx, CxDct& sse2, Make make) {
    double copy = 1e300, plainNs = 1e300, mmxNs = 1e300, sse2Ns = 1e300;
    for (int round = 0; round < 3; ++round) {
        copy = std::min(copy, TimeNs(nullptr, make));
        plainNs = std::min(plainNs, TimeNs(&plain, make));
        mmxNs = std::min(mmxNs, TimeNs(&mmx, make));
        sse2Ns = std::min(sse2Ns, TimeNs(&sse2, make));
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s mmx", name);
    SimdReport(label, plainNs - copy, mmxNs - copy);
    std::snprintf(label, sizeof label, "%s sse2", name);
    SimdReport(label, plainNs - copy, sse2Ns - copy);
}

void BenchDct() {
    if (!SimdHas(kCpuMmx | kCpuSse2)) {
        std::printf("  not timed: no SSE2\n");
        return;
    }
    Transforms t;
    BenchVariants("idct coded blocks", t.idctPlain, t.idctMmx, t.idctSse2, CodedBlock);
    BenchVariants("idct dense blocks", t.idctPlain, t.idctMmx, t.idctSse2, CoefficientBlock);
    BenchVariants("fdct", t.fdctPlain, t.fdctMmx, t.fdctSse2, SampleBlock);
}

void ListDct() {
    SimdListKernel("idct (CxIdct*)", "plain, mmx, sse2");
    SimdListKernel("fdct (CxFdct*)", "plain, mmx, sse2");
}

} // namespace

SIMDCHECK_REGISTER(dct, RunDct, BenchDct, ListDct);
