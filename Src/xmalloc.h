// Aligned memory blocks and the table of memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

// Header of a block, the seven 32-bit words right below the user area.
// `base` holds the raw allocation's address on the 32-bit target; on a 64-bit
// host it holds the address's low 32 bits, and the full address is recovered
// from the user area, which lies less than 2^32 bytes above it.
struct CxBlockHeader {
    uint32_t kind; // 0 heap, 1 virtual memory
    uint32_t base;
    uint32_t total; // size + alignment + 31
    uint32_t references;
    uint32_t alignment;
    uint32_t size;
    uint32_t guard; // 0xFDFDFDFD; another guard word follows the user area
};
static_assert(sizeof(CxBlockHeader) == 28, "seven words");

// Sanitizer builds (AddressSanitizer): the slack around every block's user
// area and a guard zone of kCxSanitizerGuardZone bytes after its raw
// allocation are poisoned, so that an overrun of any block, a frame plane
// included, is reported; objects that would live in pages of their own come
// from the heap, where the sanitizer sees them.
#if defined(__SANITIZE_ADDRESS__)
#define LM_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LM_SANITIZER_HEAP 1
#endif
#endif
#ifndef LM_SANITIZER_HEAP
#define LM_SANITIZER_HEAP 0
#endif

enum : uint32_t {
    kCxSanitizerGuardZone = LM_SANITIZER_HEAP ? 4096 : 0,
    kCxBlockHeap = 0,
    kCxBlockVirtual = 1,
    kCxBlockGuard = 0xFDFDFDFD,
    kCxVirtualThreshold = 65536, // raw allocations from here up bypass the heap
};

// Owns one block whose user area starts on a multiple of the alignment. The
// header may be unaligned (alignments that are not multiples of 4), so it is
// only read and written through byte copies.
class CxAlignedBuffer {
public:
    CxAlignedBuffer();
    CxAlignedBuffer(uint32_t size, uint32_t alignment);
    virtual ~CxAlignedBuffer();
    CxAlignedBuffer(const CxAlignedBuffer&) = delete;
    CxAlignedBuffer& operator=(const CxAlignedBuffer&) = delete;

    // New block first, then the old one is released; on failure the old
    // block stays. Alignment 0 throws 0x1D0002 / 0x80000007; a size whose
    // raw allocation exceeds 32 bits throws 0x1D0003 / 0x80001000.
    void Allocate(uint32_t size, uint32_t alignment);
    // Keeps min(size, old size) bytes and the old alignment (16 with no block).
    void Resize(uint32_t size);
    void Release();
    uint8_t* Data() const { return user; }
    uint32_t Size() const;
    // A copy of the header; all zero when empty.
    CxBlockHeader Header() const;

protected:
    CxBlockHeader* header;
    uint8_t* user;
};

struct CxMemoryOpsTable {
    void (*Touch)(const void* area, uint32_t n);
    void (*Fill)(void* area, uint32_t n, uint32_t value);
    const void* (*FindByte)(const void* area, uint32_t n, uint32_t value);
    void (*CopyForward)(void* destination, const void* source, uint32_t n);
    void (*Move)(void* destination, const void* source, uint32_t n);
    int (*Compare)(const void* a, const void* b, uint32_t n);
    void (*Swap)(void* a, void* b, uint32_t n);
};

extern const CxMemoryOpsTable CxMemoryOps;

// Memory for an object that wants pages of its own: committed read/write
// virtual memory, from the heap in sanitizer builds; null on failure.
// Release with the size it was allocated with.
void* CxAllocateObjectMemory(size_t size) noexcept;
void CxReleaseObjectMemory(void* object, size_t size) noexcept;
