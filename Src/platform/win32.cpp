// Win32 implementation of the operating-system layer (i686).
#include "platform.h"

#include <new>
#include <windows.h>

// CxPlatformGetVersion casts one record to the other, so a size mismatch would let the system
// write past the caller's record or misread it.
static_assert(sizeof(OSVERSIONINFOA) == sizeof(CxOsVersionInfo), "version record layout");

// Probe stubs. Each loads 1 into EAX, executes the instruction at its "At"
// label and returns EAX. A fault at that label resumes at the "Resume" label
// with EAX = 0 (ProbeFault below), so a refused instruction returns 0.
extern "C" {
int CxProbeEmms();
int CxProbeXorps();
int CxProbePxor();
int CxProbeUd2();
int CxProbeAvx2();
int CxProbeCpuid(uint32_t leaf, uint32_t* regs);
// Declared as arrays so that each name stands for the address of its label. The assembly spells
// them with the leading underscore that 32-bit Windows puts on C names.
extern const char CxProbeEmmsAt[], CxProbeEmmsResume[];
extern const char CxProbeXorpsAt[], CxProbeXorpsResume[];
extern const char CxProbePxorAt[], CxProbePxorResume[];
extern const char CxProbeUd2At[], CxProbeUd2Resume[];
// This stub has two places that can fault, xgetbv and vpxor, and both resume at the same label.
extern const char CxProbeAvx2Xgetbv[], CxProbeAvx2At[], CxProbeAvx2Resume[];
extern const char CxProbeCpuidAt[], CxProbeCpuidResume[];
}

// Each "At" label must sit directly on its instruction, because ProbeFault compares exact
// addresses. In the AVX2 stub, movl leaves the flags alone, so jne still tests the cmpl before it.
// In the CPUID stub, EBX and EDI belong to the caller and are saved; those 8 bytes plus the 4-byte
// return address put leaf at 12(%esp). Its resume label stands before the pops, so the stack is
// balanced after a fault too.
__asm__(".text\n"
        ".globl _CxProbeEmms, _CxProbeEmmsAt, _CxProbeEmmsResume\n"
        "_CxProbeEmms:\n"
        "  movl $1, %eax\n"
        "_CxProbeEmmsAt:\n"
        "  emms\n"
        "_CxProbeEmmsResume:\n"
        "  ret\n"
        ".globl _CxProbeXorps, _CxProbeXorpsAt, _CxProbeXorpsResume\n"
        "_CxProbeXorps:\n"
        "  movl $1, %eax\n"
        "_CxProbeXorpsAt:\n"
        "  xorps %xmm0, %xmm0\n"
        "_CxProbeXorpsResume:\n"
        "  ret\n"
        ".globl _CxProbePxor, _CxProbePxorAt, _CxProbePxorResume\n"
        "_CxProbePxor:\n"
        "  movl $1, %eax\n"
        "_CxProbePxorAt:\n"
        "  pxor %xmm0, %xmm0\n"
        "_CxProbePxorResume:\n"
        "  ret\n"
        ".globl _CxProbeUd2, _CxProbeUd2At, _CxProbeUd2Resume\n"
        "_CxProbeUd2:\n"
        "  movl $1, %eax\n"
        "_CxProbeUd2At:\n"
        "  ud2\n"
        "_CxProbeUd2Resume:\n"
        "  ret\n"
        // XCR0 bits 1 and 2 (XMM and YMM state) must be set, or 0 returns
        // without touching a YMM register.
        ".globl _CxProbeAvx2, _CxProbeAvx2Xgetbv, _CxProbeAvx2At, _CxProbeAvx2Resume\n"
        "_CxProbeAvx2:\n"
        "  xorl %ecx, %ecx\n"
        "_CxProbeAvx2Xgetbv:\n"
        "  xgetbv\n"
        "  andl $6, %eax\n"
        "  cmpl $6, %eax\n"
        "  movl $0, %eax\n"
        "  jne _CxProbeAvx2Resume\n"
        "  movl $1, %eax\n"
        "_CxProbeAvx2At:\n"
        "  vpxor %ymm0, %ymm0, %ymm0\n"
        "  vzeroupper\n"
        "_CxProbeAvx2Resume:\n"
        "  ret\n"
        // int CxProbeCpuid(uint32_t leaf, uint32_t regs[4]), cdecl
        ".globl _CxProbeCpuid, _CxProbeCpuidAt, _CxProbeCpuidResume\n"
        "_CxProbeCpuid:\n"
        "  pushl %ebx\n"
        "  pushl %edi\n"
        "  movl 12(%esp), %eax\n"
        "  movl 16(%esp), %edi\n"
        "  xorl %ecx, %ecx\n"
        "_CxProbeCpuidAt:\n"
        "  cpuid\n"
        "  movl %eax, (%edi)\n"
        "  movl %ebx, 4(%edi)\n"
        "  movl %ecx, 8(%edi)\n"
        "  movl %edx, 12(%edi)\n"
        "  movl $1, %eax\n"
        "_CxProbeCpuidResume:\n"
        "  popl %edi\n"
        "  popl %ebx\n"
        "  ret\n");

namespace {

struct ProbeSite {
    const char* at;
    const char* resume;
};

// A new stub needs an entry for every instruction that may fault; otherwise ProbeFault passes the
// exception on and the probe does not return 0.
const ProbeSite kProbeSites[] = {
    {CxProbeEmmsAt, CxProbeEmmsResume},   {CxProbeXorpsAt, CxProbeXorpsResume},
    {CxProbePxorAt, CxProbePxorResume},   {CxProbeUd2At, CxProbeUd2Resume},
    {CxProbeCpuidAt, CxProbeCpuidResume}, {CxProbeAvx2Xgetbv, CxProbeAvx2Resume},
    {CxProbeAvx2At, CxProbeAvx2Resume},
};

// Vectored handler, installed only around a probe: any exception raised at a
// probe instruction continues at that stub's resume label with EAX = 0.
LONG CALLBACK ProbeFault(EXCEPTION_POINTERS* info) {
    const char* address = static_cast<const char*>(info->ExceptionRecord->ExceptionAddress);
    for (const ProbeSite& site : kProbeSites) {
        if (address == site.at) {
            // The edited context is loaded when execution continues, so the stub goes on to its
            // ret with 0 as the return value.
            info->ContextRecord->Eax = 0;
            info->ContextRecord->Eip = reinterpret_cast<DWORD>(site.resume);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    // A vectored handler sees exceptions from the whole process, so those raised elsewhere are
    // left to the other handlers.
    return EXCEPTION_CONTINUE_SEARCH;
}

// Runs a probe with ProbeFault installed and returns the probe's result, 0 if it faulted. The
// first argument, 1, puts the handler ahead of those already registered. If it cannot be installed
// the probe is not run and counts as refused.
template <typename Probe> int Guarded(Probe probe) {
    PVOID handler = AddVectoredExceptionHandler(1, ProbeFault);
    if (!handler)
        return 0;
    int ran = probe();
    RemoveVectoredExceptionHandler(handler);
    return ran;
}

CxDebugCapture debugCapture;
void* debugCaptureContext;

HKEY Key(CxRegHandle h) {
    return static_cast<HKEY>(h);
}

} // namespace

// Call it right after the failure, since later system calls on the thread may replace the code.
uint32_t CxPlatformLastError() {
    return GetLastError();
}

// Reserves and commits in one step, so the pages are usable at once and read as zeros. Returns
// null on failure, with the reason in CxPlatformLastError.
void* CxPlatformVirtualAllocate(uint32_t size) {
    return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE demands a size of 0 and the exact base VirtualAlloc returned, and it frees the whole
// reservation; the size parameter is therefore unused.
bool CxPlatformVirtualRelease(void* base, uint32_t) {
    return VirtualFree(base, 0, MEM_RELEASE) != 0;
}

// An installed capture does not replace the debugger output: the text goes to both, capture first.
void CxPlatformDebugOutput(const char* text) {
    if (debugCapture)
        debugCapture(text, debugCaptureContext);
    OutputDebugStringA(text);
}

void CxPlatformSetDebugCapture(CxDebugCapture capture, void* context) {
    debugCapture = capture;
    debugCaptureContext = context;
}

// The system allocates the buffer and stores its address in text, which is why a pointer to the
// pointer is cast to LPSTR. Inserts are ignored because no arguments are supplied for them. The
// caller passes the result to CxPlatformFreeSystemMessage; an unknown code gives null.
char* CxPlatformSystemMessage(uint32_t code) {
    char* text = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    if (n == 0) {
        if (text)
            LocalFree(text);
        return nullptr;
    }
    return text;
}

void CxPlatformFreeSystemMessage(char* text) {
    if (text)
        LocalFree(text);
}

void CxPlatformMessageBox(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_TASKMODAL | MB_ICONERROR | MB_OK);
}

// GetVersionExA checks the size stored in the record's first field, so the caller must set it (148
// bytes) beforehand.
bool CxPlatformGetVersion(CxOsVersionInfo* info) {
    return GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(info)) != 0;
}

// Returns the desktop's colour depth, or 0 without a device context. At depth 16 it also records
// what each of 256 greys becomes in the display's format; ramp is valid only if rampRead is true.
uint32_t CxPlatformProbeDesktop(uint32_t ramp[256], bool* rampRead) {
    *rampRead = false;
    HWND desktop = GetDesktopWindow();
    HDC dc = GetDC(desktop);
    if (!dc)
        return 0;
    // One plane of 16 bits gives 16.
    const uint32_t depth =
        static_cast<uint32_t>(GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL));
    if (depth == 16) {
        HDC memory = CreateCompatibleDC(dc);
        // Made compatible with the screen's context, because a new memory context holds a
        // monochrome bitmap and would yield a monochrome one.
        HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, 1, 1) : nullptr;
        // Each step depends on the one before, so an earlier failure leaves old null and skips the
        // ramp.
        HGDIOBJ old = bitmap ? SelectObject(memory, bitmap) : nullptr;
        if (old && old != HGDI_ERROR) {
            for (uint32_t i = 0; i < 256; ++i) {
                SetPixel(memory, 0, 0, RGB(i, i, i));
                ramp[i] = GetPixel(memory, 0, 0);
            }
            *rampRead = true;
            // GDI does not delete a bitmap that is still selected, so the old one goes back in
            // first.
            SelectObject(memory, old);
        }
        if (bitmap)
            DeleteObject(bitmap);
        if (memory)
            DeleteDC(memory);
    }
    ReleaseDC(desktop, dc);
    return depth;
}

bool CxPlatformToggleFlag(uint32_t bit) {
    uint32_t before, after;
    const uint32_t mask = uint32_t(1) << bit;
    // The outputs are marked early-clobber because %0 is written before the mask is read; sharing
    // a register would destroy the mask. The last push and pop restore the original flags.
    __asm__ volatile("pushfl\n\tpopl %0\n\t"
                     "movl %0, %1\n\txorl %2, %1\n\t"
                     "pushl %1\n\tpopfl\n\t"
                     "pushfl\n\tpopl %1\n\t"
                     "pushl %0\n\tpopfl"
                     : "=&r"(before), "=&r"(after)
                     : "r"(mask)
                     : "cc");
    return ((before ^ after) & mask) != 0;
}

bool CxPlatformCpuid(uint32_t leaf, uint32_t regs[4]) {
    // A fault at cpuid skips the stub's stores, so the zeros are what the caller then sees.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    // Guarded calls its probe without arguments, so the lambda carries leaf and regs.
    return Guarded([&] { return CxProbeCpuid(leaf, regs); }) != 0;
}

// True if the instruction ran without a fault and, for Avx2, the system also keeps the YMM state.
// Undefined runs ud2, which faults by definition, and so exercises the path through ProbeFault.
bool CxPlatformTryInstruction(CxProbeInstruction instruction) {
    switch (instruction) {
    case CxProbeInstruction::Emms:
        return Guarded(CxProbeEmms) != 0;
    case CxProbeInstruction::Xorps:
        return Guarded(CxProbeXorps) != 0;
    case CxProbeInstruction::Pxor:
        return Guarded(CxProbePxor) != 0;
    case CxProbeInstruction::Undefined:
        return Guarded(CxProbeUd2) != 0;
    case CxProbeInstruction::Avx2:
        return Guarded(CxProbeAvx2) != 0;
    }
    return false;
}

int32_t CxPlatformRegOpenKey(CxRegHandle root, const char* subKey, uint32_t access,
                             CxRegHandle* result) {
    HKEY key = nullptr;
    // Registry functions return their error code directly, so r is passed on and
    // CxPlatformLastError is not involved.
    LONG r = RegOpenKeyExA(Key(root), subKey, 0, access, &key);
    *result = key;
    return r;
}

int32_t CxPlatformRegCreateKey(CxRegHandle root, const char* subKey, const char* className,
                               uint32_t options, uint32_t access, void* security,
                               CxRegHandle* result, uint32_t* disposition) {
    HKEY key = nullptr;
    // Becomes 1 for a created key or 2 for an existing one.
    DWORD how = 0;
    LONG r = RegCreateKeyExA(Key(root), subKey, 0, const_cast<LPSTR>(className), options, access,
                             static_cast<LPSECURITY_ATTRIBUTES>(security), &key, &how);
    *result = key;
    *disposition = how;
    return r;
}

int32_t CxPlatformRegCloseKey(CxRegHandle key) {
    return RegCloseKey(Key(key));
}

int32_t CxPlatformRegFlushKey(CxRegHandle key) {
    return RegFlushKey(Key(key));
}

int32_t CxPlatformRegSetValue(CxRegHandle key, const char* name, uint32_t type, const void* data,
                              uint32_t size) {
    return RegSetValueExA(Key(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

// On entry size holds the buffer's capacity in bytes, on return the value's length. A 10-byte
// value read into 4 bytes gives 234 and a size of 10. The type pointer may be null, the size
// pointer may not.
int32_t CxPlatformRegQueryValue(CxRegHandle key, const char* name, uint32_t* type, void* data,
                                uint32_t* size) {
    DWORD t = 0, n = *size;
    LONG r = RegQueryValueExA(Key(key), name, nullptr, &t, static_cast<BYTE*>(data), &n);
    if (type)
        *type = t;
    *size = n;
    return r;
}

struct CxPlatformLock {
    CRITICAL_SECTION section;
};

CxPlatformLock* CxPlatformCreateLock() {
    CxPlatformLock* lock = new (std::nothrow) CxPlatformLock;
    if (lock)
        InitializeCriticalSection(&lock->section);
    return lock;
}

// The section must be free of owners and is torn down before its memory is released. Null is
// accepted.
void CxPlatformDeleteLock(CxPlatformLock* lock) {
    if (!lock)
        return;
    DeleteCriticalSection(&lock->section);
    delete lock;
}

// The owning thread may enter again without blocking, and must leave once per enter.
void CxPlatformEnterLock(CxPlatformLock* lock) {
    EnterCriticalSection(&lock->section);
}
void CxPlatformLeaveLock(CxPlatformLock* lock) {
    LeaveCriticalSection(&lock->section);
}
