// Start-code search over a byte range, as the filter's media-type checks and
// the coded-picture queue use it.
#pragma once

#include <cstdint>

// First start-code prefix (two or more zero bytes, then a 1) in [begin, end)
// with at least four bytes from the match to end; the match points two bytes
// before the 1, so 00 00 00 01 matches at its second zero. Null when none.
const uint8_t* FindStartCode(const uint8_t* begin, const uint8_t* end);

// First start code whose code byte is `code`.
const uint8_t* FindStartCodeOf(const uint8_t* begin, const uint8_t* end, uint8_t code);

// First start code whose code byte is 0x00 (picture), 0xB3 (sequence header)
// or 0xB8 (group of pictures): the codes that begin a coded-picture unit.
const uint8_t* FindUnitStart(const uint8_t* begin, const uint8_t* end);
