// Wrapper of one open registry key; every failing call throws 0x190004 with
// the call's Win32 result as the code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Predefined roots, as Win32 numbers them.
inline CxRegHandle CxRegRoot(uint32_t root) {
    return reinterpret_cast<CxRegHandle>(static_cast<uintptr_t>(root));
}
enum : uint32_t {
    kCxHkeyClassesRoot = 0x80000000,
    kCxHkeyCurrentUser = 0x80000001,
    kCxHkeyLocalMachine = 0x80000002,
    kCxHkeyUsers = 0x80000003,

    kCxKeyRead = 0x20019,
    kCxKeyAllAccess = 0xF003F,
    kCxRegOptionNonVolatile = 0,
    kCxRegOptionVolatile = 1,
    kCxRegCreatedNewKey = 1,
    kCxRegOpenedExistingKey = 2,

    kCxRegBinary = 3,
    kCxRegDword = 4,
};

class CxRegistryKey {
public:
    CxRegistryKey();
    // Closes an open key without flushing; a failure is reported, not thrown.
    virtual ~CxRegistryKey();
    CxRegistryKey(const CxRegistryKey&) = delete;
    CxRegistryKey& operator=(const CxRegistryKey&) = delete;

    // Closes a key that is open, then opens the sub-key. Returns 0.
    uint32_t Open(CxRegHandle root, const char* subKey, uint32_t access);
    // Closes a key that is open, then creates or opens the sub-key; returns
    // kCxRegCreatedNewKey or kCxRegOpenedExistingKey.
    uint32_t Create(CxRegHandle root, const char* subKey, const char* className, uint32_t options,
                    uint32_t access, void* security);
    // Flushes first when flush is 1. A null handle is passed to the system.
    void Close(uint32_t flush);
    void Flush();
    uint32_t SetValue(const char* name, uint32_t type, const void* data, uint32_t size);
    uint32_t SetDword(const char* name, uint32_t value);
    uint32_t QueryValue(const char* name, uint32_t* type, void* data, uint32_t* size);
    // Reads 4 bytes whatever the value's type.
    uint32_t QueryDword(const char* name, uint32_t* value);

    CxRegHandle Handle() const { return key; }

private:
    CxRegHandle key;
};
