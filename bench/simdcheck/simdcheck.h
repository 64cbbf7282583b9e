// Parity and speed harness for kernels with a plain and SIMD variants.
//
// Each <kernel>_check.cpp registers one check at static initialisation:
//
//   static bool RunFoo(uint32_t seed, uint32_t iterations);  // true on parity
//   static void BenchFoo();                                  // prints ratios
//   SIMDCHECK_REGISTER(foo, RunFoo, BenchFoo);
//
// run() draws its inputs from SimdRng(seed), compares the variants exactly and
// prints the first mismatch it finds (with the seed, so it can be replayed).
// bench() times plain against each variant with SimdBench and prints the ratio.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

struct SimdCheckEntry {
    const char* name;
    bool (*run)(uint32_t seed, uint32_t iterations);
    void (*bench)();
};

// Registered checks, in registration order.
inline std::vector<SimdCheckEntry>& SimdChecks() {
    static std::vector<SimdCheckEntry> checks;
    return checks;
}

struct SimdCheckRegistrar {
    SimdCheckRegistrar(const char* name, bool (*run)(uint32_t, uint32_t), void (*bench)()) {
        SimdChecks().push_back({name, run, bench});
    }
};

#define SIMDCHECK_REGISTER(name, run, bench)                                                       \
    static SimdCheckRegistrar simdcheckRegistrar_##name(#name, run, bench)

// Small deterministic generator (xorshift64*), identical on every platform.
class SimdRng {
public:
    explicit SimdRng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return uint32_t((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }
    // Uniform in [lo, hi].
    int32_t Range(int32_t lo, int32_t hi) {
        return lo + int32_t(uint64_t(Next()) * uint64_t(int64_t(hi) - lo + 1) >> 32);
    }

private:
    uint64_t state_;
};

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
