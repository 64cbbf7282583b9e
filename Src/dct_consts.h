// Constants and rounding shared by the plain and MMX 8x8 transforms.
#pragma once

#include <cstdint>

namespace cxdct {

// c_k = round(16384 * cos(k * pi / 16)).
constexpr int32_t kC1 = 16069, kC2 = 15137, kC3 = 13623, kC4 = 11585;
constexpr int32_t kC5 = 9102, kC6 = 6270, kC7 = 3196;

// R_k(s): s / 2^k rounded half away from zero, for s taken as a 32-bit
// two's-complement sum: (s + 2^(k-1) + (s < 0 ? -1 : 0)) >> k, all modulo 2^32.
template <int k> inline int32_t RoundShift(uint32_t s) {
    uint32_t negative = uint32_t(int32_t(s) >> 31);
    return int32_t(s + (1u << (k - 1)) + negative) >> k;
}

} // namespace cxdct
