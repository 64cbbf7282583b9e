// simdcheck [--seed N|random] [--iterations N] [--bench] [--list] [check ...]
// Lists every kernel with more than one variant, runs every registered parity
// check (or the named ones) on seeded random inputs and, with --bench, prints
// the plain/SIMD speed ratio of each variant. The seed is fixed (1) unless
// --seed gives another or "random" draws one; it is printed, and a failure
// prints the command line that replays it. --list lists and runs nothing.
// The instruction sets come from the system information, as the decoder's
// factories see them. Exit status 1 when any variant differs from the plain one.
#include "simdcheck.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

int main(int argc, char** argv) {
    uint32_t seed = 1;
    uint32_t iterations = 0; // 0: each check's own default
    bool bench = false, listOnly = false;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bench")) {
            bench = true;
        } else if (!std::strcmp(argv[i], "--list")) {
            listOnly = true;
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            const char* text = argv[++i];
            seed = std::strcmp(text, "random") ? uint32_t(std::strtoul(text, nullptr, 0))
                                               : uint32_t(std::random_device{}());
        } else if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc) {
            iterations = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: %s [--seed N|random] [--iterations N] [--bench] [--list] "
                         "[check ...]\n",
                         argv[0]);
            return 2;
        } else {
            only.push_back(argv[i]);
        }
    }
    if (CxLibraryStart() != 0) {
        std::fprintf(stderr, "simdcheck: the core library does not start\n");
        return 2;
    }

    std::printf("simdcheck seed %u, cpu features 0x%02X\n", seed,
                unsigned(CxSystemInfo.cpuFeatures));
    // By name: registration order follows the link order, which differs by platform.
    std::vector<SimdCheckEntry> checks = SimdChecks();
    std::sort(checks.begin(), checks.end(), [](const SimdCheckEntry& a, const SimdCheckEntry& b) {
        return std::strcmp(a.name, b.name) < 0;
    });
    int failures = 0, ran = 0;
    for (const SimdCheckEntry& check : checks) {
        bool wanted = only.empty();
        for (const std::string& name : only)
            wanted = wanted || name == check.name;
        if (!wanted)
            continue;
        ++ran;
        std::printf("%s\n", check.name);
        check.list();
        if (listOnly)
            continue;
        const bool ok = check.run(seed, iterations);
        std::printf("%-12s %s\n", check.name, ok ? "ok" : "MISMATCH");
        failures += !ok;
        if (bench && check.bench)
            check.bench();
    }
    CxLibraryStop();
    if (ran == 0) {
        std::fprintf(stderr, "no matching checks\n");
        return 2;
    }
    if (failures) {
        std::printf("%d check(s) failed; replay with: simdcheck --seed %u", failures, seed);
        if (iterations)
            std::printf(" --iterations %u", iterations);
        std::printf("\n");
    }
    return failures ? 1 : 0;
}
