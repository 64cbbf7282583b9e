// Plain against SSE2 clearing of a macroblock's coefficient blocks: every
// form zeroes exactly the blocks of its set (bit 11 - i for block i) and
// leaves the others as they were, on random contents and sets; and the speed
// ratio.
#include "simdcheck.h"

#include "mpgblock.h"

#include <cstring>

namespace {

struct alignas(16) Blocks {
    int16_t b[12][64];
};

bool RunBlockClear(uint32_t seed, uint32_t iterations) {
    if (iterations == 0)
        iterations = 20000;
    const struct {
        const char* name;
        ClearBlocksFn fn;
        uint32_t needs;
    } forms[] = {{"plain", ClearBlocksPlain, 0},
                 {"sse2", ClearBlocksSse2, kCpuMmx | kCpuSse2}};
    SimdRng rng(seed);
    static Blocks start, expected, got;
    for (uint32_t n = 0; n < iterations; ++n) {
        for (auto& block : start.b)
            for (int16_t& c : block)
                c = static_cast<int16_t>(rng.Next());
        const uint32_t set = rng.Next() & 0xFFFu;
        expected = start;
        for (int32_t i = 0; i < 12; ++i)
            if (set & (1u << (11 - i)))
                std::memset(expected.b[i], 0, sizeof(expected.b[i]));
        for (const auto& f : forms) {
            if (!SimdHas(f.needs))
                continue;
            got = start;
            f.fn(got.b, set);
            if (std::memcmp(&got, &expected, sizeof(got)) != 0) {
                std::printf("block clear mismatch (%s): seed %u iteration %u set %03x\n", f.name,
                            seed, n, set);
                return false;
            }
        }
    }
    return true;
}

void BenchBlockClear() {
    if (!SimdHas(kCpuMmx | kCpuSse2))
        return;
    static Blocks blocks;
    uint32_t set = 0xFC0; // the six blocks of a 4:2:0 macroblock
    const double plainNs = SimdTimeNs([&] { ClearBlocksPlain(blocks.b, set); }, 1000000);
    const double sse2Ns = SimdTimeNs([&] { ClearBlocksSse2(blocks.b, set); }, 1000000);
    SimdReport("block clear (6 blocks)", plainNs, sse2Ns);
}

void ListBlockClear() {
    SimdListKernel("ClearBlocks", "plain, sse2");
}

} // namespace

SIMDCHECK_REGISTER(blockclear, RunBlockClear, BenchBlockClear, ListBlockClear);
