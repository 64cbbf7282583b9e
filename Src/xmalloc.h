// Aligned memory blocks and the table of memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

// Header of a block, the seven words right below the user area.
struct CxBlockHeader {
    uint32_t kind; // 0 heap, 1 virtual memory
    uintptr_t base;
    uint32_t total;
    uint32_t references;
    uint32_t alignment;
    uint32_t size;
    uint32_t guard; // 0xFDFDFDFD
};

class CxAlignedBuffer {
public:
    CxAlignedBuffer();
    CxAlignedBuffer(uint32_t size, uint32_t alignment);
    virtual ~CxAlignedBuffer();
    CxAlignedBuffer(const CxAlignedBuffer&) = delete;
    CxAlignedBuffer& operator=(const CxAlignedBuffer&) = delete;

    void Allocate(uint32_t size, uint32_t alignment);
    void Resize(uint32_t size);
    void Release();
    uint8_t* Data() const { return user; }
    uint32_t Size() const { return header ? header->size : 0; }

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
