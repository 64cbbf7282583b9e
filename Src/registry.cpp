/*
 * Holds one registry key handle and turns nonzero results of the platform calls into thrown errors
 * that carry the result. Opening or creating first closes a key already held, and the new handle
 * is stored only after success, so a failed attempt leaves the object empty. Reads and writes use
 * the held handle, so a key has to be opened or created first.
 */
#include "registry.h"

#include "xlib.h"

namespace {

void Check(int32_t result) {
    if (result != 0)
        CX_THROW(kCxRegistryError, static_cast<uint32_t>(result));
}

} // namespace

CxRegistryKey::CxRegistryKey() : key(nullptr) {}

CxRegistryKey::~CxRegistryKey() {
    if (!key)
        return;
    const int32_t result = CxPlatformRegCloseKey(key);
    if (result != 0) // reported by construction; a destructor does not throw
        CxException(kCxRegistryError, static_cast<uint32_t>(result), __FILE__, __LINE__);
}

uint32_t CxRegistryKey::Open(CxRegHandle root, const char* subKey, uint32_t access) {
    if (key)
        Close(0);
    CxRegHandle opened = nullptr;
    Check(CxPlatformRegOpenKey(root, subKey, access, &opened));
    key = opened;
    return 0;
}

uint32_t CxRegistryKey::Create(CxRegHandle root, const char* subKey, const char* className,
                               uint32_t options, uint32_t access, void* security) {
    if (key)
        Close(0);
    CxRegHandle created = nullptr;
    uint32_t disposition = 0;
    Check(CxPlatformRegCreateKey(root, subKey, className, options, access, security, &created,
                                 &disposition));
    key = created;
    return disposition;
}

void CxRegistryKey::Close(uint32_t flush) {
    // If the flush throws, the key is still held and the destructor closes it later.
    if (flush == 1)
        Flush();
    const int32_t result = CxPlatformRegCloseKey(key);
    // Cleared before the check, so that a throw cannot lead the destructor to close the same
    // handle again.
    key = nullptr;
    Check(result);
}

void CxRegistryKey::Flush() {
    Check(CxPlatformRegFlushKey(key));
}

uint32_t CxRegistryKey::SetValue(const char* name, uint32_t type, const void* data, uint32_t size) {
    Check(CxPlatformRegSetValue(key, name, type, data, size));
    return 0;
}

uint32_t CxRegistryKey::SetDword(const char* name, uint32_t value) {
    return SetValue(name, kCxRegDword, &value, sizeof value);
}

uint32_t CxRegistryKey::QueryValue(const char* name, uint32_t* type, void* data, uint32_t* size) {
    Check(CxPlatformRegQueryValue(key, name, type, data, size));
    return 0;
}

uint32_t CxRegistryKey::QueryDword(const char* name, uint32_t* value) {
    uint32_t type = 0;
    // Tells the system the buffer holds 4 bytes; on Windows a longer value fails with 234, which
    // is thrown.
    uint32_t size = sizeof *value;
    return QueryValue(name, &type, value, &size);
}
