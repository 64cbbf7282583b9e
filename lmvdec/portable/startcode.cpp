#include "startcode.h"

#include <cstring>

// A prefix is a 1 whose two preceding bytes (inside the range) are 0, so the
// scan looks for the 1s with memchr and tests the two bytes before each.
const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end) {
    if (end - begin < 3)
        return nullptr;
    for (const uint8_t* p = begin + 2; p < end; ++p) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(end - p)));
        if (!p)
            return nullptr;
        if (p[-1] == 0 && p[-2] == 0) {
            const uint8_t* match = p - 2;
            // The prefix plus the code byte must lie inside the range.
            return end - match >= 4 ? match : nullptr;
        }
    }
    return nullptr;
}

const uint8_t* FindStartCodeOf(const uint8_t* begin, const uint8_t* end, uint8_t code) {
    for (const uint8_t* p = FindStartCode(begin, end); p; p = FindStartCode(p + 3, end)) {
        if (p[3] == code)
            return p;
    }
    return nullptr;
}

const uint8_t* FindUnitStart(const uint8_t* begin, const uint8_t* end) {
    for (const uint8_t* p = FindStartCode(begin, end); p; p = FindStartCode(p + 3, end)) {
        const uint8_t c = p[3];
        if (c == 0x00 || c == 0xB3 || c == 0xB8)
            return p;
    }
    return nullptr;
}
