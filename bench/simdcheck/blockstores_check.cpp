// Plain against SSE2 and AVX2 block stores of the coefficient layer: clearing a
// macroblock's blocks zeroes exactly the blocks of its set (bit 11 - i for
// block i) and leaves the others as they were; filling sets all 64 values of
// one block. Both forms against the expected blocks on random contents, sets
// and values; and the speed ratios.
#include "simdcheck.h"

#include "mpgblock.h"

#include <cstring>

namespace {

struct alignas(16) Blocks {
    int16_t b[12][64];
};

struct Form {
    const char* name;
    const BlockStores* stores;
    uint32_t needs;
};

const Form kForms[] = {{"plain", &blockStoresPlain, 0},
                       {"sse2", &blockStoresSse2, kCpuMmx | kCpuSse2},
                       {"avx2", &blockStoresAvx2, kCpuMmx | kCpuSse2 | kCpuAvx2}};

bool RunBlockStores(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 20000;
    SimdRng rng(seed);
    static Blocks start, expected, got;
    for (uint32_t n = 0; n < iterations; ++n) {
        for (auto& block : start.b)
            for (int16_t& c : block)
                c = static_cast<int16_t>(rng.Next());
        const uint32_t set = rng.Next() & 0xFFFu;
        const int32_t one = rng.Range(0, 11);
        const int16_t v = static_cast<int16_t>(rng.Next());
        for (const Form& f : kForms) {
            if (!SimdHas(f.needs))
                continue;
            expected = start;
            for (int32_t i = 0; i < 12; ++i)
                if (set & (1u << (11 - i)))
                    std::memset(expected.b[i], 0, sizeof(expected.b[i]));
            got = start;
            f.stores->clear(got.b, set);
            bool same = std::memcmp(&got, &expected, sizeof(got)) == 0;
            for (int16_t& c : expected.b[one])
                c = v;
            f.stores->fill(got.b[one], v);
            same = same && std::memcmp(&got, &expected, sizeof(got)) == 0;
            if (!same) {
                std::printf("block stores mismatch (%s): seed %u iteration %u set %03x block %d\n",
                            f.name, seed, n, set, one);
                return false;
            }
        }
    }
    return true;
}

void BenchBlockStores() {
    if (!SimdHas(kCpuMmx | kCpuSse2))
        return;
    static Blocks blocks;
    const uint32_t set = 0xFC0; // the six blocks of a 4:2:0 macroblock
    const int32_t forms = SimdHas(kForms[2].needs) ? 3 : 2;
    double ns[3];
    for (int32_t k = 0; k < forms; ++k)
        ns[k] = SimdTimeNs([&] { kForms[k].stores->clear(blocks.b, set); }, 1000000);
    SimdReport("block clear (6 blocks)", ns[0], ns[1]);
    if (forms == 3)
        SimdReport("block clear (6 blocks), avx2", ns[0], ns[2]);
    int16_t v = 0;
    for (int32_t k = 0; k < forms; ++k)
        ns[k] = SimdTimeNs([&] { kForms[k].stores->fill(blocks.b[0], ++v); }, 1000000);
    SimdReport("block fill", ns[0], ns[1]);
    if (forms == 3)
        SimdReport("block fill, avx2", ns[0], ns[2]);
}

void ListBlockStores() {
    SimdListKernel("BlockStores clear, fill", "plain, sse2, avx2");
}

} // namespace

SIMDCHECK_REGISTER(blockstores, RunBlockStores, BenchBlockStores, ListBlockStores);
