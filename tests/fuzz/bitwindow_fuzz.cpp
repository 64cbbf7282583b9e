// libFuzzer entry point for the engine's bit window (bitwindow.h), both
// register widths, against CxBitReader.
//
// Input: byte 0 low 2 bits = start misalignment, bits 2..7 = number of
// operation bytes k; bytes 1..k are operations (bitwindow_replay.h); the rest
// is the stream.
#include <algorithm>
#include <cstdlib>

#include "bitwindow_replay.h"
#include "placed_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint32_t misalign = data[0] & 3;
    const size_t opCount = std::min<size_t>(data[0] >> 2, size - 1);
    const uint8_t* ops = data + 1;
    const size_t length = size - 1 - opCount;

    // The stream ends exactly at the end of its allocation, so the address
    // sanitizer catches any read past it.
    const PlacedBytes stream(ops + opCount, length, misalign);
    const uint8_t* copy = stream.Data();
    if (!copy)
        return 0;
    const uint32_t n = static_cast<uint32_t>(length);
    if (!bitwindow_replay::Replay<uint32_t>(copy, n, ops, opCount) ||
        !bitwindow_replay::Replay<uint64_t>(copy, n, ops, opCount))
        std::abort();
    return 0;
}
