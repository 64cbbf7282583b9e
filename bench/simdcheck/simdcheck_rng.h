// The checks' random generator, shared with the unit tests that draw the
// same kinds of input.
#pragma once

#include <cstdint>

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
