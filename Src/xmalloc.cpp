/*
 * Hands out aligned memory blocks, page-level object memory and a table of basic memory
 * operations. A block is laid out as padding, a 28-byte header, the user area and a guard word,
 * with the header ending where the user area starts. CxAlignedBuffer keeps pointers to both, and
 * whatever releasing needs is read back from the header. Allocate and Resize build the new block
 * before they let go of the old one, so a failed allocation leaves the buffer as it was.
 */
#include "xmalloc.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "xlib.h"

#if LM_SANITIZER_HEAP
#include <sanitizer/asan_interface.h>
#define LM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define LM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define LM_POISON(p, n) ((void)(p), (void)(n))
#define LM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

struct Block {
    CxBlockHeader* header;
    uint8_t* user;
};

// A new block of `size` user bytes on a multiple of `alignment`.
Block MakeBlock(uint32_t size, uint32_t alignment) {
    // The rounding below divides by the alignment, which may be any non-zero value, not just a
    // power of two.
    if (alignment == 0)
        CX_THROW(kCxLibraryError, kCxErrInvalidParameter);
    // 31 is the 28-byte header plus the 4-byte guard word, less one, because rounding up skips at
    // most alignment - 1 bytes. The sum is 64 bits wide so that it cannot wrap: size 0xFFFFFFF0
    // with alignment 16 gives 0x10000001F, which 32 bits would cut to 31.
    const uint64_t wide = uint64_t(size) + alignment + 31;
    if (wide > UINT32_MAX)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    const uint32_t total = static_cast<uint32_t>(wide);

    CxBlockHeader h;
    uint8_t* raw;
    const uint64_t rawSize = wide + kCxSanitizerGuardZone;
    if (rawSize > UINT32_MAX)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    if (total < kCxVirtualThreshold) {
        raw = static_cast<uint8_t*>(std::malloc(static_cast<uint32_t>(rawSize)));
        if (!raw)
            CX_THROW(kCxMemoryError, kCxErrNoMemory);
        h.kind = kCxBlockHeap;
    } else {
        raw = static_cast<uint8_t*>(CxPlatformVirtualAllocate(static_cast<uint32_t>(rawSize)));
        if (!raw)
            CX_THROW(kCxWin32Error, CxPlatformLastError());
        h.kind = kCxBlockVirtual;
    }
    // First multiple of the alignment at or above raw + 28.
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    // With raw at 4096 and alignment 16 this is 4139 / 16 * 16 = 4128, leaving the header at
    // 4100..4127.
    const uintptr_t aligned = (address + alignment + 27) / alignment * alignment;
    uint8_t* user = raw + (aligned - address);

    // Only the low 32 bits are kept. Release subtracts modulo 2^32, so a user area ending in
    // 00000010 with base FFFFFFF0 still gives a distance of 32.
    h.base = static_cast<uint32_t>(address);
    // Excludes the sanitizer guard zone; Release adds it again to arrive at rawSize.
    h.total = total;
    h.references = 1;
    h.alignment = alignment;
    h.size = size;
    h.guard = kCxBlockGuard;
    std::memcpy(user - sizeof h, &h, sizeof h);
    const uint32_t guard = kCxBlockGuard;
    // Must come before the poisoning, which covers the guard word. The copy also allows for an odd
    // size, which leaves the word unaligned.
    std::memcpy(user + size, &guard, sizeof guard);
    // Everything but the header and the user area; the guard word too.
    LM_POISON(raw, static_cast<size_t>(user - sizeof h - raw));
    LM_POISON(user + size, static_cast<size_t>(raw + rawSize - (user + size)));
    return {reinterpret_cast<CxBlockHeader*>(user - sizeof h), user};
}

// Copies the header out because a small alignment such as 1 can place it at an address unfit for
// direct member access.
CxBlockHeader ReadHeader(const CxBlockHeader* at) {
    CxBlockHeader h;
    std::memcpy(&h, at, sizeof h);
    return h;
}

} // namespace

CxAlignedBuffer::CxAlignedBuffer() : header(nullptr), user(nullptr) {}

CxAlignedBuffer::CxAlignedBuffer(uint32_t size, uint32_t alignment)
    : header(nullptr), user(nullptr) {
    Allocate(size, alignment);
}

CxAlignedBuffer::~CxAlignedBuffer() {
    try {
        Release();
    } catch (const CxException&) {
        // Already reported; a destructor cannot pass it on.
    }
}

void CxAlignedBuffer::Allocate(uint32_t size, uint32_t alignment) {
    Block next = MakeBlock(size, alignment);
    Release();
    header = next.header;
    user = next.user;
}

void CxAlignedBuffer::Resize(uint32_t size) {
    if (!header) {
        Allocate(size, 16);
        return;
    }
    const CxBlockHeader old = ReadHeader(header);
    Block next = MakeBlock(size, old.alignment);
    // Copies the smaller of the two sizes: 100 to 200 copies 100 bytes, 200 to 50 copies 50. Bytes
    // gained by growing are not set here.
    std::memcpy(next.user, user, size < old.size ? size : old.size);
    Release();
    header = next.header;
    user = next.user;
}

void CxAlignedBuffer::Release() {
    if (!header)
        return;
    CxBlockHeader h = ReadHeader(header);
    // The count drops in the local copy and is written back only while other references remain;
    // this buffer then just detaches.
    if (--h.references > 0) {
        std::memcpy(reinterpret_cast<uint8_t*>(header) + offsetof(CxBlockHeader, references),
                    &h.references, sizeof h.references);
        header = nullptr;
        user = nullptr;
        return;
    }
    // The raw start lies less than 2^32 bytes below the user area.
    uint8_t* raw = user - static_cast<uint32_t>(
                              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)) - h.base);
    // Lifts the marks set by MakeBlock over the same span, so that they do not outlast the block.
    if (h.kind == kCxBlockHeap || h.kind == kCxBlockVirtual)
        LM_UNPOISON(raw, size_t{h.total} + kCxSanitizerGuardZone);
    switch (h.kind) {
    case kCxBlockHeap:
        std::free(raw);
        break;
    case kCxBlockVirtual:
        if (!CxPlatformVirtualRelease(raw, h.total + kCxSanitizerGuardZone))
            CX_THROW(kCxWin32Error, CxPlatformLastError());
        break;
    default:
        CX_THROW(kCxLibraryError, kCxErrUnhandled);
    }
    header = nullptr;
    user = nullptr;
}

uint32_t CxAlignedBuffer::Size() const {
    return header ? ReadHeader(header).size : 0;
}

CxBlockHeader CxAlignedBuffer::Header() const {
    if (!header)
        return CxBlockHeader{};
    return ReadHeader(header);
}

void* CxAllocateObjectMemory(size_t size) noexcept {
    // The platform call takes a 32-bit size, so a larger request is refused instead of being
    // truncated.
    if (size > UINT32_MAX)
        return nullptr;
#if LM_SANITIZER_HEAP
    // Zeroed and at least as aligned as any object here asks (the decoder's
    // blocks: 32), as the platform's page-granular memory is.
    void* object = std::aligned_alloc(64, (size + 63) & ~size_t(63));
    if (object)
        std::memset(object, 0, size);
    return object;
#else
    return CxPlatformVirtualAllocate(static_cast<uint32_t>(size));
#endif
}

void CxReleaseObjectMemory(void* object, size_t size) noexcept {
    if (!object)
        return;
#if LM_SANITIZER_HEAP
    (void)size;
    std::free(object);
#else
    CxPlatformVirtualRelease(object, static_cast<uint32_t>(size));
#endif
}

namespace {

void Touch(const void* area, uint32_t n) {
    // Volatile keeps the compiler from dropping reads whose result is unused. For n = 100 the
    // offsets read are 0, 32, 64 and 96.
    const volatile uint8_t* p = static_cast<const volatile uint8_t*>(area);
    for (uint32_t i = 0; i < n; i += 32)
        (void)p[i];
}

void Fill(void* area, uint32_t n, uint32_t value) {
    std::memset(area, static_cast<uint8_t>(value), n);
}

const void* FindByte(const void* area, uint32_t n, uint32_t value) {
    return std::memchr(area, static_cast<uint8_t>(value), n);
}

// Lowest address upwards, a word at a time: safe when the destination lies
// below the source, whatever the overlap.
void CopyForward(void* destination, const void* source, uint32_t n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t word;
        // The whole word is loaded before any of it is stored, so an overlap shorter than four
        // bytes does no harm.
        std::memcpy(&word, s + i, 4);
        std::memcpy(d + i, &word, 4);
    }
    for (; i < n; ++i)
        d[i] = s[i];
}

void Move(void* destination, const void* source, uint32_t n) {
    std::memmove(destination, source, n);
}

int Compare(const void* a, const void* b, uint32_t n) {
    const int r = std::memcmp(a, b, n);
    // memcmp promises only a sign; this reduces it to -1, 0 or 1.
    return (r > 0) - (r < 0);
}

void Swap(void* a, void* b, uint32_t n) {
    uint8_t* p = static_cast<uint8_t*>(a);
    uint8_t* q = static_cast<uint8_t*>(b);
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // Both words are loaded before either is stored. The areas must not partly overlap, or the
        // exchange would overwrite bytes still to be read.
        uint32_t x, y;
        std::memcpy(&x, p + i, 4);
        std::memcpy(&y, q + i, 4);
        std::memcpy(p + i, &y, 4);
        std::memcpy(q + i, &x, 4);
    }
    for (; i < n; ++i) {
        const uint8_t t = p[i];
        p[i] = q[i];
        q[i] = t;
    }
}

} // namespace

// Entries are matched by position. CopyForward and Move share a signature, so exchanging them
// would compile without complaint.
const CxMemoryOpsTable CxMemoryOps = {Touch, Fill, FindByte, CopyForward, Move, Compare, Swap};
