// Parity and speed harness for kernels with a plain and SIMD variants.
//
// Each <kernel>_check.cpp registers one check at static initialisation:
//
//   static bool RunFoo(uint32_t seed, uint32_t iterations);  // true on parity
//   static void BenchFoo();                                  // prints ratios
//   static void ListFoo();  // one line per kernel: its name and variants
//   SIMDCHECK_REGISTER(foo, RunFoo, BenchFoo, ListFoo);
//
// A variant runs only where the system information (filled by
// CxLibraryStart, so the bits are the processor-and-OS-checked ones) has its
// instruction set: SimdHas(kCpuMmx), SimdHas(kCpuMmx | kCpuSse2).
//
// run() draws its inputs from SimdRng(seed), compares the variants exactly and
// prints the first mismatch it finds (with the seed, so it can be replayed).
// bench() times plain against each variant with SimdBench and prints the ratio.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "simdcheck_rng.h"
#include "xlib.h"

struct SimdCheckEntry {
    const char* name;
    bool (*run)(uint32_t seed, uint32_t iterations);
    void (*bench)();
    void (*list)();
};

// Registered checks, in registration order.
inline std::vector<SimdCheckEntry>& SimdChecks() {
    static std::vector<SimdCheckEntry> checks;
    return checks;
}

struct SimdCheckRegistrar {
    SimdCheckRegistrar(const char* name, bool (*run)(uint32_t, uint32_t), void (*bench)(),
                       void (*list)()) {
        SimdChecks().push_back({name, run, bench, list});
    }
};

#define SIMDCHECK_REGISTER(name, run, bench, list)                                                 \
    static SimdCheckRegistrar simdcheckRegistrar_##name(#name, run, bench, list)

// True when the system information holds every bit of `bits`.
inline bool SimdHas(uint32_t bits) {
    return (CxSystemInfo.cpuFeatures & bits) == bits;
}

// One kernel line of a check's list: "  name: variants".
inline void SimdListKernel(const char* name, const char* variants) {
    std::printf("  %-32s %s\n", name, variants);
}

// Nanoseconds per call of fn(), best of five rounds of `calls` calls.
template <class Fn> double SimdTimeNs(Fn&& fn, uint32_t calls) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < calls; ++i)
            fn();
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / calls;
        if (ns < best)
            best = ns;
    }
    return best;
}

// Prints "name: plain X ns, simd Y ns, ratio plain/simd Z".
inline void SimdReport(const char* name, double plainNs, double simdNs) {
    std::printf("  %-28s plain %9.2f ns  simd %9.2f ns  ratio %6.2fx\n", name, plainNs, simdNs,
                plainNs / simdNs);
}
