// Plain against MMX and SSE2 8x8 IDCT and FDCT: exact parity on random blocks
// inside the variants' agreement condition, MMX against SSE2 on any block
// (both saturate between the passes), and speed ratios.
#include "simdcheck.h"

#include "dct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct Block {
    int16_t v[64];
};

// Zigzag order in the transposed coefficient layout (index 8u + v).
const uint8_t kScan[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                           33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                           28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                           23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// A block as a decoder sees it: DC plus a short run of low-frequency
// coefficients along the zigzag, most of them small; in half of them MPEG-2
// mismatch control has set index 63 to +-1.
Block CodedBlock(SimdRng& rng) {
    Block b = {};
    b.v[0] = int16_t(rng.Range(-2048, 2047) / 2);
    int coded = rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 12);
    for (int i = 1; i <= coded; ++i)
        if (rng.Range(0, 2))
            b.v[kScan[i]] = int16_t(rng.Range(-120, 120));
    if (rng.Range(0, 1))
        b.v[63] = int16_t(rng.Range(0, 1) ? 1 : -1);
    return b;
}

// Inside the parity condition: every stored row's absolute sum <= 8352.
// Dense rows, rows with the whole bound on one or two positions, sparse rows.
Block BoundedBlock(SimdRng& rng) {
    Block b = {};
    for (int r = 0; r < 8; ++r) {
        int16_t* row = b.v + 8 * r;
        switch (rng.Range(0, 3)) {
        case 0: {
            int sum = 0;
            for (int i = 0; i < 8; ++i)
                sum += std::abs(row[i] = int16_t(rng.Range(-2048, 2047)));
            if (sum > 8352)
                for (int i = 0; i < 8; ++i)
                    row[i] = int16_t(row[i] * 8352 / sum);
            break;
        }
        case 1: {
            int a = rng.Range(0, 8352), i = rng.Range(0, 7), j = rng.Range(0, 7);
            row[i] = int16_t(rng.Range(0, 1) ? a : -a);
            if (j != i)
                row[j] = int16_t(rng.Range(0, 1) ? 8352 - a : a - 8352);
            break;
        }
        case 2:
            for (int i = 0; i < 8; ++i)
                row[i] = int16_t(rng.Range(0, 1) ? 1044 : -1044);
            break;
        default:
            for (int n = rng.Range(0, 3); n > 0; --n)
                row[rng.Range(0, 7)] = int16_t(rng.Range(-300, 300));
        }
    }
    return b;
}

Block SampleBlock(SimdRng& rng) {
    Block b;
    bool extreme = rng.Range(0, 3) == 0;
    for (int16_t& v : b.v)
        v = int16_t(extreme ? (rng.Range(0, 1) ? 255 : -256) : rng.Range(-256, 255));
    return b;
}

// Any 16-bit words: dense, or a coded block with one word replaced.
Block AnyBlock(SimdRng& rng) {
    Block b;
    if (rng.Range(0, 1)) {
        b = CodedBlock(rng);
        b.v[rng.Range(0, 63)] = int16_t(rng.Next());
    } else {
        for (int16_t& v : b.v)
            v = int16_t(rng.Next());
    }
    return b;
}

bool Same(CxDct& ref, CxDct& simd, const Block& in, const char* what, uint32_t n) {
    Block a = in, b = in;
    ref.Transform(a.v);
    simd.Transform(b.v);
    for (int i = 0; i < 64; ++i) {
        if (a.v[i] != b.v[i]) {
            std::printf("%s block %u: index %d reference %d simd %d; input:", what, n, i, a.v[i],
                        b.v[i]);
            for (int k = 0; k < 64; ++k)
                std::printf("%s%d", k % 8 ? " " : "\n  ", in.v[k]);
            std::printf("\n");
            return false;
        }
    }
    return true;
}

bool RunDct(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 2000000;
    SimdRng rng(seed);
    CxIdctPlain idctPlain;
    CxIdctMmx idctMmx;
    CxIdctSse2 idctSse2;
    CxFdctPlain fdctPlain;
    CxFdctMmx fdctMmx;
    CxFdctSse2 fdctSse2;
    for (uint32_t n = 0; n < iterations; ++n) {
        Block c = n & 1 ? BoundedBlock(rng) : CodedBlock(rng);
        if (!Same(idctPlain, idctMmx, c, "idct mmx", n) ||
            !Same(idctPlain, idctSse2, c, "idct sse2", n))
            return false;
        if (n % 4 == 0) {
            Block s = SampleBlock(rng);
            if (!Same(fdctPlain, fdctMmx, s, "fdct mmx", n) ||
                !Same(fdctPlain, fdctSse2, s, "fdct sse2", n))
                return false;
        }
        if (n % 8 == 0) {
            Block w = AnyBlock(rng);
            if (!Same(idctMmx, idctSse2, w, "idct mmx/sse2 any", n) ||
                !Same(fdctMmx, fdctSse2, w, "fdct mmx/sse2 any", n))
                return false;
        }
    }
    return true;
}

// ns per Transform over a pool of blocks, the cost of copying each block in
// place first subtracted.
template <class Make> double TimeNs(CxDct* dct, Make make) {
    const uint32_t kPool = 1024;
    static Block pool[kPool], work;
    SimdRng rng(7);
    for (Block& b : pool)
        b = make(rng);
    uint32_t i = 0;
    auto run = [&] {
        work = pool[i++ & (kPool - 1)];
        if (dct)
            dct->Transform(work.v);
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
    CxIdctPlain idctPlain;
    CxIdctMmx idctMmx;
    CxIdctSse2 idctSse2;
    CxFdctPlain fdctPlain;
    CxFdctMmx fdctMmx;
    CxFdctSse2 fdctSse2;
    BenchVariants("idct coded blocks", idctPlain, idctMmx, idctSse2, CodedBlock);
    BenchVariants("idct dense blocks", idctPlain, idctMmx, idctSse2, BoundedBlock);
    BenchVariants("fdct", fdctPlain, fdctMmx, fdctSse2, SampleBlock);
}

} // namespace

SIMDCHECK_REGISTER(dct, RunDct, BenchDct);
