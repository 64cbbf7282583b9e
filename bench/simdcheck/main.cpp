// simdcheck [--seed N|random] [--iterations N] [--bench] [check ...]
// Runs every registered parity check (or the named ones) on seeded random
// inputs and, with --bench, prints the plain/SIMD speed ratios. The seed is
// fixed (1) unless --seed gives another or "random" draws one; it is printed,
// and a failure prints the command line that replays it. Exit status 1 when
// any variant differs from the plain one.
#include "simdcheck.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

int main(int argc, char** argv) {
    uint32_t seed = 1;
    uint32_t iterations = 0; // 0: each check's own default
    bool bench = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bench")) {
            bench = true;
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            const char* text = argv[++i];
            seed = std::strcmp(text, "random") ? uint32_t(std::strtoul(text, nullptr, 0))
                                               : uint32_t(std::random_device{}());
        } else if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc) {
            iterations = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: %s [--seed N|random] [--iterations N] [--bench] [check ...]\n",
                         argv[0]);
            return 2;
        } else {
            only.push_back(argv[i]);
        }
    }

    std::printf("simdcheck seed %u\n", seed);
    int failures = 0, ran = 0;
    for (const SimdCheckEntry& check : SimdChecks()) {
        bool wanted = only.empty();
        for (const std::string& name : only)
            wanted = wanted || name == check.name;
        if (!wanted)
            continue;
        ++ran;
        bool ok = check.run(seed, iterations);
        std::printf("%-12s %s\n", check.name, ok ? "ok" : "MISMATCH");
        failures += !ok;
        if (bench && check.bench)
            check.bench();
    }
    if (ran == 0) {
        std::fprintf(stderr, "no matching checks\n");
        return 2;
    }
    if (failures)
        std::printf("%d check(s) failed; replay with --seed %u\n", failures, seed);
    return failures ? 1 : 0;
}
