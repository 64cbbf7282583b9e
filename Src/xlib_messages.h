// Message tables of the core library's error texts (CxGetErrorText).
#pragma once

#include <cstdint>

// The fixed or table text of (category, code): categories 1-3, 5, 6 and 8-17
// by their tables or fixed texts, any other "Unknown error". Categories 4 and 7
// (system messages) are the caller's.
const char* CxErrorTableText(uint32_t category, uint32_t code);
