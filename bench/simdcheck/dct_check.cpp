// Plain against MMX, SSE2 and AVX2 8x8 IDCT and FDCT: exact parity on random
// blocks inside the variants' agreement condition, the SIMD variants against
// each other on any block (all saturate between the passes), and speed ratios.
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
    CxIdctAvx2 idctAvx2;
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

// The IDCT written into samples (TransformAdd, or TransformPut when put):
// the plain class's result against the SIMD one's on random samples, rows 24
// bytes apart, the bytes between the rows untouched.
bool SameInto(CxDct& ref, CxDct& simd, const DctBlock& in, bool put, SimdRng& rng,
              const char* what, uint32_t n) {
    constexpr int32_t kPitch = 24;
    uint8_t a[8 * kPitch], b[8 * kPitch];
    for (uint8_t& x : a)
        x = uint8_t(rng.Next());
    std::copy(a, a + sizeof a, b);
    DctBlock ca = in, cb = in;
    if (put) {
        ref.TransformPut(ca.data(), a, kPitch);
        simd.TransformPut(cb.data(), b, kPitch);
    } else {
        ref.TransformAdd(ca.data(), a, kPitch);
        simd.TransformAdd(cb.data(), b, kPitch);
    }
    for (int i = 0; i < 8 * kPitch; ++i) {
        if (a[i] != b[i]) {
            std::printf("%s block %u: row %d column %d reference %d simd %d\n", what, n,
                        i / kPitch, i % kPitch, a[i], b[i]);
            return false;
        }
    }
    return true;
}

// The pair forms (TransformAddPair, or TransformPutPair when put) against two
// one-block calls of the plain class, on random samples: b's destination
// right after a's (beside) or elsewhere, rows 40 bytes apart, the bytes
// around both blocks untouched.
bool SamePairInto(CxDct& ref, CxDct& simd, const DctBlock& ina, const DctBlock& inb, bool put,
                  bool beside, SimdRng& rng, const char* what, uint32_t n) {
    constexpr int32_t kPitch = 40;
    uint8_t x[8 * kPitch], y[8 * kPitch];
    for (uint8_t& v : x)
        v = uint8_t(rng.Next());
    std::copy(x, x + sizeof x, y);
    const int32_t da = 4, db = beside ? da + 8 : da + 20;
    DctBlock ra = ina, rb = inb, sa = ina, sb = inb;
    if (put) {
        ref.TransformPut(ra.data(), x + da, kPitch);
        ref.TransformPut(rb.data(), x + db, kPitch);
        simd.TransformPutPair(sa.data(), sb.data(), y + da, y + db, kPitch);
    } else {
        ref.TransformAdd(ra.data(), x + da, kPitch);
        ref.TransformAdd(rb.data(), x + db, kPitch);
        simd.TransformAddPair(sa.data(), sb.data(), y + da, y + db, kPitch);
    }
    for (int i = 0; i < 8 * kPitch; ++i) {
        if (x[i] != y[i]) {
            std::printf("%s %s %s block %u: row %d column %d reference %d simd %d\n", what,
                        put ? "put" : "add", beside ? "beside" : "apart", n, i / kPitch,
                        i % kPitch, x[i], y[i]);
            return false;
        }
    }
    return true;
}

// Clears the rows r = 1..7 of b whose bit r is set in rows.
void ClearRows(DctBlock& b, uint32_t rows) {
    for (int r = 1; r < 8; ++r)
        if (rows & (1u << r))
            std::fill(b.begin() + 8 * r, b.begin() + 8 * r + 8, int16_t(0));
}

bool RunDct(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 2000000;
    if (!SimdHas(kCpuMmx)) {
        std::printf("  skipped: no MMX\n");
        return true;
    }
    const bool sse2 = SimdHas(kCpuMmx | kCpuSse2);
    const bool avx2 = SimdHas(kCpuMmx | kCpuSse2 | kCpuAvx2);
    SimdRng rng(seed);
    Transforms t;
    for (uint32_t n = 0; n < iterations; ++n) {
        const DctBlock c = n & 1 ? CoefficientBlock(rng) : CodedBlock(rng);
        if (!Same(t.idctPlain, t.idctMmx, c, "idct mmx", n) ||
            (sse2 && !Same(t.idctPlain, t.idctSse2, c, "idct sse2", n)) ||
            (avx2 && !Same(t.idctPlain, t.idctAvx2, c, "idct avx2", n)))
            return false;
        if (sse2 && n % 2 == 0) {
            // The SSE2 and AVX2 classes take their own paths for sets of zero rows.
            DctBlock z = c;
            const uint32_t rows = rng.Next();
            ClearRows(z, rows);
            if (!Same(t.idctPlain, t.idctSse2, z, "idct sse2 zero rows", n) ||
                (avx2 && !Same(t.idctPlain, t.idctAvx2, z, "idct avx2 zero rows", n)))
                return false;
            // Written into samples, added or stored.
            const bool put = (rows >> 8) & 1;
            const DctBlock& f = (rows >> 9) & 1 ? z : c;
            if (!SameInto(t.idctPlain, t.idctSse2, f, put, rng, "idct sse2 into samples", n) ||
                (avx2 &&
                 !SameInto(t.idctPlain, t.idctAvx2, f, put, rng, "idct avx2 into samples", n)))
                return false;
        }
        if (n % 4 == 1) {
            // Pairs: each block with its own zero rows, so that the pair's
            // paths (by the rows of either block) meet every mix.
            DctBlock a = c, b = n & 2 ? CodedBlock(rng) : CoefficientBlock(rng);
            const uint32_t bits = rng.Next();
            ClearRows(a, bits);
            ClearRows(b, bits >> 8);
            const bool put = (bits >> 16) & 1, beside = (bits >> 17) & 1;
            CxDct* const simd[] = {&t.idctMmx, sse2 ? &t.idctSse2 : nullptr,
                                   avx2 ? &t.idctAvx2 : nullptr};
            const char* const names[] = {"idct pair mmx", "idct pair sse2", "idct pair avx2"};
            for (int v = 0; v < 3; ++v)
                if (simd[v] && !SamePairInto(t.idctPlain, *simd[v], a, b, put, beside, rng,
                                             names[v], n))
                    return false;
        }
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
                !Same(t.fdctMmx, t.fdctSse2, w, "fdct mmx/sse2 any", n) ||
                (avx2 && !Same(t.idctSse2, t.idctAvx2, w, "idct sse2/avx2 any", n)))
                return false;
        }
    }
    return true;
}

// What TimeNs times: Transform in place, TransformAdd into an 8 x 8 sample
// block, or TransformAddPair of two blocks into 16 x 8 samples (b beside a)
// or into two 8 x 8 blocks apart.
enum TimeMode { kInPlace, kAddInto, kAddPairBeside, kAddPairApart };

// ns per block over a pool of blocks, the cost of copying each block in
// place first subtracted. Each block is transformed four calls after its copy
// and into samples of its own among eight, as the decoder's blocks are
// written well before their transform and into different places: no call
// waits for the copy's stores or for the samples of the one before.
template <class Make> double TimeNs(CxDct* dct, Make make, TimeMode mode = kInPlace) {
    const uint32_t kPool = 1024, kRing = 8, kAhead = 4;
    static DctBlock pool[kPool], work[kRing][2];
    static uint8_t samples[kRing][8 * 32];
    SimdRng rng(7);
    for (DctBlock& b : pool)
        b = make(rng);
    uint32_t i = 0, n = 0;
    const bool pair = mode == kAddPairBeside || mode == kAddPairApart;
    const int32_t offsetB = mode == kAddPairBeside ? 8 : 16;
    auto run = [&] {
        DctBlock* in = work[n & (kRing - 1)];
        in[0] = pool[i++ & (kPool - 1)];
        if (pair)
            in[1] = pool[i++ & (kPool - 1)];
        DctBlock* w = work[(n - kAhead) & (kRing - 1)];
        uint8_t* dst = samples[n++ & (kRing - 1)];
        if (!dct)
            return;
        if (pair)
            dct->TransformAddPair(w[0].data(), w[1].data(), dst, dst + offsetB, 32);
        else if (mode == kAddInto)
            dct->TransformAdd(w[0].data(), dst, 32);
        else
            dct->Transform(w[0].data());
    };
    return SimdTimeNs(run, 1u << 16) / (pair ? 2 : 1);
}

// Plain, MMX, SSE2 (and AVX2, where given) timed in alternation, best of
// three each, so that a change of machine load between them does not bias
// the ratios.
template <class Make>
void BenchVariants(const char* name, CxDct& plain, CxDct& mmx, CxDct& sse2, CxDct* avx2,
                   Make make, TimeMode mode = kInPlace) {
    double copy = 1e300, plainNs = 1e300, mmxNs = 1e300, sse2Ns = 1e300, avx2Ns = 1e300;
    for (int round = 0; round < 3; ++round) {
        const TimeMode copyMode = mode == kAddInto ? kInPlace : mode;
        copy = std::min(copy, TimeNs(nullptr, make, copyMode));
        plainNs = std::min(plainNs, TimeNs(&plain, make, mode));
        mmxNs = std::min(mmxNs, TimeNs(&mmx, make, mode));
        sse2Ns = std::min(sse2Ns, TimeNs(&sse2, make, mode));
        if (avx2)
            avx2Ns = std::min(avx2Ns, TimeNs(avx2, make, mode));
    }
    char label[64];
    std::snprintf(label, sizeof label, "%s mmx", name);
    SimdReport(label, plainNs - copy, mmxNs - copy);
    std::snprintf(label, sizeof label, "%s sse2", name);
    SimdReport(label, plainNs - copy, sse2Ns - copy);
    if (avx2) {
        std::snprintf(label, sizeof label, "%s avx2", name);
        SimdReport(label, plainNs - copy, avx2Ns - copy);
    }
}

void BenchDct() {
    if (!SimdHas(kCpuMmx | kCpuSse2)) {
        std::printf("  not timed: no SSE2\n");
        return;
    }
    Transforms t;
    CxDct* avx2 = SimdHas(kCpuMmx | kCpuSse2 | kCpuAvx2) ? &t.idctAvx2 : nullptr;
    BenchVariants("idct coded blocks", t.idctPlain, t.idctMmx, t.idctSse2, avx2, CodedBlock);
    BenchVariants("idct dense blocks", t.idctPlain, t.idctMmx, t.idctSse2, avx2, CoefficientBlock);
    BenchVariants("fdct", t.fdctPlain, t.fdctMmx, t.fdctSse2, nullptr, SampleBlock);
    // The IDCT added to a prediction (the plain class transforms, then
    // adds), one block per call, then two (ns per block).
    BenchVariants("idct+add coded blocks", t.idctPlain, t.idctMmx, t.idctSse2, avx2, CodedBlock,
                  kAddInto);
    BenchVariants("idct+add dense blocks", t.idctPlain, t.idctMmx, t.idctSse2, avx2,
                  CoefficientBlock, kAddInto);
    BenchVariants("idct+add coded pairs", t.idctPlain, t.idctMmx, t.idctSse2, avx2, CodedBlock,
                  kAddPairBeside);
    BenchVariants("idct+add dense pairs", t.idctPlain, t.idctMmx, t.idctSse2, avx2,
                  CoefficientBlock, kAddPairBeside);
    BenchVariants("idct+add coded pairs apart", t.idctPlain, t.idctMmx, t.idctSse2, avx2,
                  CodedBlock, kAddPairApart);
}

void ListDct() {
    SimdListKernel("idct (CxIdct*)", "plain, mmx, sse2, avx2");
    SimdListKernel("idct into samples (TransformAdd, TransformPut)", "plain, sse2, avx2");
    SimdListKernel("idct pair into samples (TransformAddPair, TransformPutPair)", "plain, avx2");
    SimdListKernel("fdct (CxFdct*)", "plain, mmx, sse2");
}

} // namespace

SIMDCHECK_REGISTER(dct, RunDct, BenchDct, ListDct);
