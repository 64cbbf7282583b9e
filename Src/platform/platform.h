// Operating-system layer: every call into Win32 or POSIX goes through here.
// win32.cpp makes the real calls; posix.cpp stands in for them natively.
#pragma once

#include <cstdint>

// The Win32 OSVERSIONINFOA record, laid out identically on every platform.
struct CxOsVersionInfo {
    uint32_t dwOSVersionInfoSize; // 148
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(CxOsVersionInfo) == 148, "OSVERSIONINFOA layout");

// Instructions the processor probe executes under a fault handler.
enum class CxProbeInstruction {
    Emms,      // clear the MMX state
    Xorps,     // XORPS xmm0, xmm0
    Pxor,      // PXOR xmm0, xmm0 (SSE2)
    Avx2,      // XGETBV 0 shows XMM and YMM state enabled, then VPXOR ymm0 (AVX2);
               // false when the OS has not enabled the state or either faults
    Undefined, // UD2: always faults
};

// Last error of the calling thread, as a Win32 error code. Natively the
// platform functions below record it (errno mapped to the nearest Win32 code).
uint32_t CxPlatformLastError();

// Reserves and commits `size` bytes of read/write memory; null on failure
// (last error set).
void* CxPlatformVirtualAllocate(uint32_t size);
// Releases a whole reservation made above; `size` is the size it was made
// with. False on failure (last error set).
bool CxPlatformVirtualRelease(void* base, uint32_t size);

// Writes a text to the debugger output channel. Natively nothing is written
// unless a capture is installed; on Windows the capture sees the text too.
void CxPlatformDebugOutput(const char* text);
using CxDebugCapture = void (*)(const char* text, void* context);
void CxPlatformSetDebugCapture(CxDebugCapture capture, void* context);

// System message text of a Win32 error code, in the user's default language,
// with its trailing line break; null when the system has none. Release the
// result with CxPlatformFreeSystemMessage. Natively a built-in table covers a
// few common codes with Windows' own texts.
char* CxPlatformSystemMessage(uint32_t code);
void CxPlatformFreeSystemMessage(char* text);

// Task-modal message box with no owner, error icon and OK button. Natively
// written to standard error as "caption: text".
void CxPlatformMessageBox(const char* text, const char* caption);

// Fills the version record (its size field must be 148). False when the
// system refuses (last error set). Natively: platform identifier 0, which no
// Windows release has, and the kernel's release numbers.
bool CxPlatformGetVersion(CxOsVersionInfo* info);

// Desktop probe. Returns planes x bits per pixel of the desktop window's
// device context, 0 when there is none. At depth 16 it also draws the grey
// ramp (i, i, i), i = 0..255, into a 1 x 1 compatible bitmap and stores each
// value read back as 0x00BBGGRR in ramp[i]; *rampRead tells whether the
// memory context, bitmap and selection could be had. Natively: no desktop.
uint32_t CxPlatformProbeDesktop(uint32_t ramp[256], bool* rampRead);

// Processor. True when EFLAGS bit `bit` can be toggled (restored afterwards).
bool CxPlatformToggleFlag(uint32_t bit);
// CPUID of `leaf` (sub-leaf 0) into regs (EAX, EBX, ECX, EDX); false when it
// could not run (faulted, or no x86 processor).
bool CxPlatformCpuid(uint32_t leaf, uint32_t regs[4]);

// Executes the instruction under a fault handler: true when it ran, false
// when the processor or the system refused it.
bool CxPlatformTryInstruction(CxProbeInstruction instruction);

// Registry. Keys are opaque handles; the predefined roots use the values of
// Win32. Each call returns the Win32 result (0 on success). Natively there is
// no registry: every call returns 120 (call not implemented).
using CxRegHandle = void*;
int32_t CxPlatformRegOpenKey(CxRegHandle root, const char* subKey, uint32_t access,
                             CxRegHandle* result);
int32_t CxPlatformRegCreateKey(CxRegHandle root, const char* subKey, const char* className,
                               uint32_t options, uint32_t access, void* security,
                               CxRegHandle* result, uint32_t* disposition);
int32_t CxPlatformRegCloseKey(CxRegHandle key);
int32_t CxPlatformRegFlushKey(CxRegHandle key);
int32_t CxPlatformRegSetValue(CxRegHandle key, const char* name, uint32_t type, const void* data,
                              uint32_t size);
int32_t CxPlatformRegQueryValue(CxRegHandle key, const char* name, uint32_t* type, void* data,
                                uint32_t* size);

// Re-entrant lock: a critical section on Windows, a recursive mutex natively.
// Create returns null when memory runs out; the other calls take a lock made
// by Create.
struct CxPlatformLock;
CxPlatformLock* CxPlatformCreateLock();
void CxPlatformDeleteLock(CxPlatformLock* lock);
void CxPlatformEnterLock(CxPlatformLock* lock);
void CxPlatformLeaveLock(CxPlatformLock* lock);
