// Plain against MMX 8x8 IDCT and FDCT: exact parity on random blocks inside
// the variants' agreement condition, and speed ratios.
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
// coefficients along the zigzag, most of them small.
Block CodedBlock(SimdRng& rng) {
    Block b = {};
    b.v[0] = int16_t(rng.Range(-2048, 2047) / 2);
    int coded = rng.Range(0, 3) == 0 ? 0 : rng.Range(1, 12);
    for (int i = 1; i <= coded; ++i)
        if (rng.Range(0, 2))
            b.v[kScan[i]] = int16_t(rng.Range(-120, 120));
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

bool Same(CxDct& plain, CxDct& simd, const Block& in, const char* what, uint32_t n) {
    Block a = in, b = in;
    plain.Transform(a.v);
    simd.Transform(b.v);
    for (int i = 0; i < 64; ++i) {
        if (a.v[i] != b.v[i]) {
            std::printf("%s block %u: index %d plain %d simd %d; input:", what, n, i, a.v[i],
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
    CxFdctPlain fdctPlain;
    CxFdctMmx fdctMmx;
    for (uint32_t n = 0; n < iterations; ++n) {
        Block c = n & 1 ? BoundedBlock(rng) : CodedBlock(rng);
        if (!Same(idctPlain, idctMmx, c, "idct", n))
            return false;
        if (n % 4 == 0 && !Same(fdctPlain, fdctMmx, SampleBlock(rng), "fdct", n))
            return false;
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

// Plain and SIMD timed in alternation, best of three each, so that a change
// of machine load between them does not bias the ratio.
template <class Make> void BenchPair(const char* name, CxDct& plain, CxDct& simd, Make make) {
    double copy = 1e300, plainNs = 1e300, simdNs = 1e300;
    for (int round = 0; round < 3; ++round) {
        copy = std::min(copy, TimeNs(nullptr, make));
        plainNs = std::min(plainNs, TimeNs(&plain, make));
        simdNs = std::min(simdNs, TimeNs(&simd, make));
    }
    SimdReport(name, plainNs - copy, simdNs - copy);
}

void BenchDct() {
    CxIdctPlain idctPlain;
    CxIdctMmx idctMmx;
    CxFdctPlain fdctPlain;
    CxFdctMmx fdctMmx;
    BenchPair("idct coded blocks", idctPlain, idctMmx, CodedBlock);
    BenchPair("idct dense blocks", idctPlain, idctMmx, BoundedBlock);
    BenchPair("fdct", fdctPlain, fdctMmx, SampleBlock);
}

} // namespace

SIMDCHECK_REGISTER(dct, RunDct, BenchDct);
