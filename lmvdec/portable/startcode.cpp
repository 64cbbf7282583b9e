#include "startcode.h"

const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end) {
    uint32_t zeros = 0;
    for (const uint8_t* p = begin; p < end; ++p) {
        if (*p == 0) {
            ++zeros;
        } else {
            if (*p == 1 && zeros >= 2) {
                const uint8_t* match = p - 2;
                // The prefix plus the code byte must lie inside the range.
                return end - match >= 4 ? match : nullptr;
            }
            zeros = 0;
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
