// libFuzzer entry point for CxBitReader and the DCT lookup structure.
//
// Input: byte 0 low 2 bits = start misalignment, bits 2..7 = number of
// operation bytes k; bytes 1..k are operations; the rest is the stream.
// Every read is compared with a bit-at-a-time reference; every DCT lookup
// with the linear search. Build:
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -ISrc \
//     tests/fuzz/bitreader_fuzz.cpp Src/fbitstrm.cpp Src/xvlc.cpp <xlib objects>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fbitstrm.h"
#include "xvlc.h"

namespace {

uint32_t ReferenceBits(const uint8_t* bytes, uint64_t pos, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i, ++pos)
        v = (v << 1) | ((bytes[pos / 8] >> (7 - pos % 8)) & 1);
    return v;
}

void Check(bool ok) {
    if (!ok)
        std::abort();
}

const CxVlcTable& DctTable() {
    static CxVlcTable table;
    static bool built = (table.Build(dctCodesZero, kDctCodeCount), true);
    (void)built;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    uint32_t misalign = data[0] & 3;
    size_t opCount = std::min<size_t>(data[0] >> 2, size - 1);
    const uint8_t* ops = data + 1;
    const uint8_t* stream = ops + opCount;
    size_t length = size - 1 - opCount;

    // The stream ends exactly at the end of its allocation, so the address
    // sanitizer catches any read past it.
    std::unique_ptr<uint8_t[]> block;
    uint8_t* copy = nullptr;
    for (size_t k = 0; k < 16 && !copy; ++k) {
        block.reset(new uint8_t[k + length]);
        if (((reinterpret_cast<uintptr_t>(block.get()) + k) & 3) == misalign)
            copy = block.get() + k;
    }
    if (!copy)
        return 0;
    if (length)
        std::memcpy(copy, stream, length);

    CxBitReader r;
    r.Attach({copy, static_cast<uint32_t>(length), 0});
    uint64_t pos = 0, total = 8 * static_cast<uint64_t>(length);
    const CxVlcTable& dct = DctTable();
    try {
        for (size_t i = 0; i < opCount; ++i) {
            Check(r.BitsLeft() == total - pos);
            Check(r.BytePosition() == pos / 8);
            uint32_t n = (ops[i] & 31) + 1;
            switch (ops[i] >> 5) {
            case 0:
                if (n <= total - pos) {
                    Check(r.GetBits(n) == ReferenceBits(copy, pos, n));
                    pos += n;
                } else {
                    r.GetBits(n);
                    Check(false);
                }
                break;
            case 1:
                if (n <= total - pos)
                    Check(r.PeekBits(n) == ReferenceBits(copy, pos, n));
                break;
            case 2:
                if (pos < total) {
                    uint32_t have = static_cast<uint32_t>(std::min<uint64_t>(n, total - pos));
                    Check(r.PeekBitsLeft(n) == ReferenceBits(copy, pos, have) << (32 - have));
                }
                break;
            case 3:
                r.SkipBits(n * 13);
                pos += n * 13;
                Check(pos <= total);
                break;
            case 4:
                r.AlignBits(8);
                pos = (pos + 7) / 8 * 8;
                break;
            case 5: {
                uint32_t code = r.NextStartCode();
                pos = 8 * r.BytePosition();
                Check(ReferenceBits(copy, pos, 32) == (0x100u | code));
                break;
            }
            case 6: {
                uint32_t window = r.PeekBitsLeft(17);
                const VlcCode* fast = dct.Lookup(window);
                Check(fast == r.FindCode(dctCodesZero, kDctCodeCount, 17));
                break;
            }
            case 7:
                r.SkipBits(32 * n);
                pos += 32 * n;
                Check(pos <= total);
                break;
            }
        }
    } catch (const CxException& e) {
        Check(e.code == kCxErrEndOfData);
    }
    return 0;
}
