#include "xmalloc.h"

#include <gtest/gtest.h>

#include "expect_throw.h"

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "xlib.h"

#if LM_SANITIZER_HEAP
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Gives the tests the header pointer, as derived buffer classes have it.
struct Buffer : CxAlignedBuffer {
    using CxAlignedBuffer::CxAlignedBuffer;
    using CxAlignedBuffer::header;
    // Distance from the raw allocation to the user area.
    uint32_t Slack() const {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)) - Header().base;
    }
};

struct BlockCase {
    uint32_t size, alignment, kind, total;
};

class Block : public testing::TestWithParam<BlockCase> {};

TEST_P(Block, HeaderGuardsAndAlignment) {
    const BlockCase& c = GetParam();
    Buffer b(c.size, c.alignment);
    const CxBlockHeader h = b.Header();
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.total, c.total);
    EXPECT_EQ(h.references, 1u);
    EXPECT_EQ(h.alignment, c.alignment);
    EXPECT_EQ(h.size, c.size);
    EXPECT_EQ(h.guard, 0xFDFDFDFDu);
    EXPECT_EQ(b.Size(), c.size);
    ASSERT_NE(b.Data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % c.alignment, 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(b.header) + 28, b.Data());
    // The user area is the first multiple of the alignment at or above raw + 28.
    EXPECT_GE(b.Slack(), 28u);
    EXPECT_LT(b.Slack(), 28u + c.alignment);
    if (c.alignment == 1) {
        EXPECT_EQ(b.Slack(), 28u);
    }
    if (c.kind == 1) { // page-aligned before the alignment step
        EXPECT_EQ(h.base % 4096, 0u);
    }
#if LM_SANITIZER_HEAP
    // The guard word and what follows are poisoned: an overrun is reported.
    EXPECT_TRUE(__asan_address_is_poisoned(b.Data() + c.size));
    EXPECT_TRUE(__asan_address_is_poisoned(b.Data() + c.size + 4000));
#else
    uint32_t trailing;
    std::memcpy(&trailing, b.Data() + c.size, 4);
    EXPECT_EQ(trailing, 0xFDFDFDFDu);
#endif
    // The whole user area is usable, and stays inside the raw allocation.
    std::memset(b.Data(), 0x5A, c.size);
    EXPECT_LE(b.Slack() + c.size + 4, h.total);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Block,
                         testing::Values(BlockCase{0, 16, 0, 47}, BlockCase{65503, 1, 0, 65535},
                                         BlockCase{65504, 1, 1, 65536}, BlockCase{1, 3, 0, 35},
                                         BlockCase{100, 128, 0, 259},
                                         BlockCase{1000001, 32, 1, 1000064},
                                         BlockCase{720 * 576, 4096, 1, 414720 + 4127}));

#if LM_SANITIZER_HEAP
// A read past a frame plane (a block from virtual memory) is reported.
TEST(AlignedBuffer, SanitizerReportsAnOverrunOfAFramePlane) {
    Buffer b(0x6C000, 32);
    const volatile uint8_t* p = b.Data();
    EXPECT_DEATH((void)p[0x6C000 + 100], "AddressSanitizer");
    EXPECT_DEATH((void)p[0x6C000], "AddressSanitizer");
}
#endif

TEST(AlignedBuffer, ResizeKeepsContentsAndAlignment) {
    Buffer b;
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
    b.Resize(100);
    EXPECT_EQ(b.Header().alignment, 16u);
    EXPECT_EQ(b.Size(), 100u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % 16, 0u);

    std::vector<uint8_t> pattern(300);
    std::iota(pattern.begin(), pattern.end(), uint8_t(1));
    const struct {
        uint32_t from, to;
    } steps[] = {{300, 100}, {100, 300}, {300, 70000}, {70000, 50}};
    for (const auto& s : steps) {
        b.Allocate(s.from, 128);
        std::memcpy(b.Data(), pattern.data(), std::min<uint32_t>(s.from, 300));
        b.Resize(s.to);
        EXPECT_EQ(b.Size(), s.to);
        EXPECT_EQ(b.Header().alignment, 128u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Data()) % 128, 0u);
        const uint32_t kept = std::min({s.from, s.to, 300u});
        EXPECT_EQ(std::memcmp(b.Data(), pattern.data(), kept), 0) << s.from << " to " << s.to;
    }
    b.Release();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Size(), 0u);
    b.Release();
}

TEST(AlignedBuffer, FailedAllocationKeepsOldBlock) {
    Buffer b(64, 32);
    uint8_t* data = b.Data();
    ExpectThrow([&] { b.Allocate(16, 0); }, kCxLibraryError, kCxErrInvalidParameter);
    ExpectThrow([&] { b.Allocate(0xFFFFFFF0, 16); }, kCxMemoryError, kCxErrNoMemory);
    ExpectThrow([&] { b.Resize(0xFFFFFFE0); }, kCxMemoryError, kCxErrNoMemory);
    EXPECT_EQ(b.Data(), data);
    EXPECT_EQ(b.Size(), 64u);
}

TEST(AlignedBuffer, UnknownKindOnReleaseThrowsAndKeepsBlock) {
    Buffer b(10, 16);
    uint32_t kind = 7;
    std::memcpy(b.header, &kind, 4);
    ExpectThrow([&] { b.Release(); }, kCxLibraryError, kCxErrUnhandled);
    EXPECT_NE(b.header, nullptr);
    kind = 0; // the failed release kept the count: a retry frees the block
    std::memcpy(b.header, &kind, 4);
    b.Release();
    EXPECT_EQ(b.header, nullptr);
}

TEST(MemoryOps, CompareSwapFillFind) {
    const CxMemoryOpsTable& ops = CxMemoryOps;
    EXPECT_EQ(ops.Compare("abc", "abd", 3), -1);
    EXPECT_EQ(ops.Compare("abc", "abd", 2), 0);
    EXPECT_EQ(ops.Compare("abd", "abc", 3), 1);
    EXPECT_EQ(ops.Compare("\x80", "\x01", 1), 1); // unsigned bytes
    EXPECT_EQ(ops.Compare("x", "y", 0), 0);

    char a[] = "1234567!", b[] = "abcdefg?";
    ops.Swap(a, b, 7);
    EXPECT_STREQ(a, "abcdefg!");
    EXPECT_STREQ(b, "1234567?");

    uint8_t area[9] = {};
    ops.Fill(area, 7, 0x1AB);
    EXPECT_EQ(std::memcmp(area, "\xAB\xAB\xAB\xAB\xAB\xAB\xAB\0\0", 9), 0);

    const char text[] = "0123456789";
    EXPECT_EQ(ops.FindByte(text, 10, 0x135), text + 5);
    EXPECT_EQ(ops.FindByte(text, 5, '5'), nullptr);
    EXPECT_EQ(ops.FindByte(text, 10, 'x'), nullptr);
}

TEST(MemoryOps, CopiesAndTouch) {
    const CxMemoryOpsTable& ops = CxMemoryOps;
    char d[12] = {};
    ops.CopyForward(d, "hello world", 11);
    EXPECT_STREQ(d, "hello world");
    // Destination below the source: a forward copy is correct for any overlap.
    char o[] = "xabcdefghij";
    ops.CopyForward(o, o + 1, 10);
    EXPECT_STREQ(o, "abcdefghijj");
    char m[] = "abcdefghij";
    ops.Move(m + 3, m, 7);
    EXPECT_STREQ(m, "abcabcdefg");
    ops.Move(m, m + 2, 8);
    EXPECT_STREQ(m, "cabcdefgfg");

    // Reads offsets 0 and 32 only: offset 33 is outside the block (seen by ASan).
    std::unique_ptr<uint8_t[]> block(new uint8_t[33]());
    ops.Touch(block.get(), 33);
    ops.Touch(nullptr, 0);
}

} // namespace
