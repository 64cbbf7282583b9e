// Native stand-ins for the Win32 calls of the core library (Linux and other
// POSIX hosts). Nothing here writes outside the process unless asked: trace
// text goes only to an installed capture, message boxes to standard error.
#include "platform.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/utsname.h>

namespace {

// Written only when mmap or munmap fails below. A success leaves the old code in place, so the
// value means something only right after a failure on the same thread.
thread_local uint32_t lastError;

// Turns errno into Win32 numbers so that callers handle one set of codes on both platforms. ENOMEM
// becomes 8, for instance, which CxPlatformSystemMessage can then turn into text; each code
// returned here has an entry in kSystemMessages.
uint32_t Win32CodeOf(int error) {
    switch (error) {
    case ENOMEM:
        return 8; // not enough storage
    case EINVAL:
        return 87; // parameter is incorrect
    case EACCES:
        return 5; // access denied
    default:
        return 31; // device not functioning
    }
}

// Shared by all threads. While it is null, trace text is dropped.
CxDebugCapture debugCapture;
void* debugCaptureContext;

struct SystemMessage {
    uint32_t code;
    const char* text;
};

// Windows' own English texts of the codes the library meets most.
const SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {14, "Not enough storage is available to complete this operation.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {234, "More data is available.\r\n"},
    {259, "No more data is available.\r\n"},
    {1010, "The configuration registry key is invalid.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
};

// Handed back directly as the result of the registry calls below; lastError is not touched. Its
// text is in kSystemMessages.
constexpr int32_t kCallNotImplemented = 120;

} // namespace

uint32_t CxPlatformLastError() {
    return lastError;
}

// Anonymous pages arrive filled with zeros, as VirtualAlloc's do. A size of 0 makes mmap fail with
// EINVAL, so the caller gets null and code 87.
void* CxPlatformVirtualAllocate(uint32_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null, so it has to be translated for
    // callers that test for null.
    if (p == MAP_FAILED) {
        lastError = Win32CodeOf(errno);
        return nullptr;
    }
    return p;
}

// The size must be the one that was allocated: munmap drops just the pages in the given range, and
// a smaller size would leave the tail mapped.
bool CxPlatformVirtualRelease(void* base, uint32_t size) {
    if (munmap(base, size) != 0) {
        lastError = Win32CodeOf(errno);
        return false;
    }
    return true;
}

void CxPlatformDebugOutput(const char* text) {
    if (debugCapture)
        debugCapture(text, debugCaptureContext);
}

void CxPlatformSetDebugCapture(CxDebugCapture capture, void* context) {
    debugCapture = capture;
    debugCaptureContext = context;
}

// Returns null for a code that is not in the table, such as 7. The cast only fits the return type:
// the text is a string literal and must not be written to.
char* CxPlatformSystemMessage(uint32_t code) {
    for (const SystemMessage& m : kSystemMessages)
        if (m.code == code)
            return const_cast<char*>(m.text);
    return nullptr;
}

// Nothing to release, because the texts handed out are literals.
void CxPlatformFreeSystemMessage(char*) {}

void CxPlatformMessageBox(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "(null)", text ? text : "(null)");
}

bool CxPlatformGetVersion(CxOsVersionInfo* info) {
    info->dwPlatformId = 0;
    struct utsname u;
    // The call still succeeds without a release string; the version numbers then keep what the
    // caller put in them.
    if (uname(&u) != 0)
        return true;
    // Each strtoul leaves end at the first character it did not use. "5.15.0-91" gives 5, 15 and 0
    // and stops at the hyphen; "6.1" ends after the minor number, so dwBuildNumber is left as it
    // was.
    char* end = u.release;
    info->dwMajorVersion = static_cast<uint32_t>(std::strtoul(end, &end, 10));
    if (*end == '.')
        info->dwMinorVersion = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    if (*end == '.')
        info->dwBuildNumber = static_cast<uint32_t>(std::strtoul(end + 1, &end, 10));
    std::snprintf(info->szCSDVersion, sizeof info->szCSDVersion, "%s", u.sysname);
    return true;
}

// Reports depth 0 and no ramp; the ramp array is not written.
uint32_t CxPlatformProbeDesktop(uint32_t*, bool* rampRead) {
    *rampRead = false;
    return 0;
}

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Jump target of the probe running on this thread, null outside a probe.
thread_local sigjmp_buf* probeJump;

// Returning normally would run the faulting instruction again, so the handler jumps back into
// CxPlatformTryInstruction, where sigsetjmp then yields 1.
void ProbeFault(int) {
    siglongjmp(*probeJump, 1);
}

// The number of entries is repeated as 4 in CxPlatformTryInstruction, in the saved array and both
// loops.
const int kProbeSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};

// Out of line with their instruction set enabled, so that i386 code built
// without SSE may name the register while nothing else uses it.
__attribute__((target("sse"), noinline)) void RunXorps() {
    __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0");
}
// On an XMM register pxor needs SSE2, while xorps needs only SSE, so the two probes tell the
// levels apart.
__attribute__((target("sse2"), noinline)) void RunPxor() {
    __asm__ volatile("pxor %%xmm0, %%xmm0" ::: "xmm0");
}
// xgetbv itself faults when the system has not enabled it; the caller's signal handlers catch that
// as well.
__attribute__((target("avx2"), noinline)) bool RunAvx2() {
    uint32_t xcr0, high;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    // An XCR0 of 7 passes, as 7 & 6 is 6; a value of 3 leaves 2 and is refused.
    if ((xcr0 & 6) != 6) // XMM and YMM state
        return false;
    __asm__ volatile("vpxor %%ymm0, %%ymm0, %%ymm0\n\tvzeroupper" ::: "xmm0");
    return true;
}

} // namespace

// Flips one flag bit, reads the flags back and restores them; true means the processor let the bit
// change. For bit 21 the mask is 0x200000: flags of 0x246 are written as 0x200246, and reading
// back 0x246 gives false.
bool CxPlatformToggleFlag(uint32_t bit) {
    uintptr_t before, after;
    const uintptr_t mask = uintptr_t(1) << bit;
#if defined(__x86_64__)
    // The pushes stay clear of the red zone below the stack pointer.
    __asm__ volatile("subq $128, %%rsp\n\t"
                     "pushfq\n\tpopq %0\n\t"
                     "movq %0, %1\n\txorq %2, %1\n\t"
                     "pushq %1\n\tpopfq\n\t"
                     "pushfq\n\tpopq %1\n\t"
                     "pushq %0\n\tpopfq\n\t"
                     "addq $128, %%rsp"
                     : "=&r"(before), "=&r"(after)
                     : "r"(mask)
                     : "cc");
#else
    // i386: no red zone.
    __asm__ volatile("pushfl\n\tpopl %0\n\t"
                     "movl %0, %1\n\txorl %2, %1\n\t"
                     "pushl %1\n\tpopfl\n\t"
                     "pushfl\n\tpopl %1\n\t"
                     "pushl %0\n\tpopfl"
                     : "=&r"(before), "=&r"(after)
                     : "r"(mask)
                     : "cc");
#endif
    return ((before ^ after) & mask) != 0;
}

bool CxPlatformCpuid(uint32_t leaf, uint32_t regs[4]) {
    // ECX is set to 0 so that leaves with sub-leaves answer for the first one rather than for
    // whatever the register held.
    __asm__ volatile("cpuid"
                     : "=a"(regs[0]), "=b"(regs[1]), "=c"(regs[2]), "=d"(regs[3])
                     : "a"(leaf), "c"(0));
    return true;
}

bool CxPlatformTryInstruction(CxProbeInstruction instruction) {
    struct sigaction action, saved[4];
    std::memset(&action, 0, sizeof action);
    action.sa_handler = ProbeFault;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 4; ++i)
        sigaction(kProbeSignals[i], &action, &saved[i]);

    sigjmp_buf jump;
    sigjmp_buf* outer = probeJump;
    probeJump = &jump;
    // Volatile, because a local kept in a register may not have a reliable value after siglongjmp.
    volatile bool ran = false;
    // The 1 saves the signal mask. The kernel blocks a signal while its handler runs, and without
    // restoring the mask it would stay blocked after the jump.
    if (sigsetjmp(jump, 1) == 0) {
        // Separates running without a fault from being usable: RunAvx2 can return false with no
        // fault at all.
        bool usable = true;
        switch (instruction) {
        case CxProbeInstruction::Emms:
            __asm__ volatile("emms");
            break;
        case CxProbeInstruction::Xorps:
            RunXorps();
            break;
        case CxProbeInstruction::Pxor:
            RunPxor();
            break;
        case CxProbeInstruction::Avx2:
            usable = RunAvx2();
            break;
        case CxProbeInstruction::Undefined:
            __asm__ volatile("ud2");
            break;
        }
        ran = usable;
    }
    // Reached with or without a fault. The outer target is put back before jump goes out of scope.
    probeJump = outer;
    for (int i = 0; i < 4; ++i)
        sigaction(kProbeSignals[i], &saved[i], nullptr);
    return ran;
}

#else // no x86 processor: no CPUID, so no feature bits

bool CxPlatformToggleFlag(uint32_t) {
    return false;
}
bool CxPlatformCpuid(uint32_t, uint32_t regs[4]) {
    // Zeros show no feature bits even to a caller that ignores the result.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    return false;
}
bool CxPlatformTryInstruction(CxProbeInstruction) {
    return false;
}

#endif

int32_t CxPlatformRegOpenKey(CxRegHandle, const char*, uint32_t, CxRegHandle* result) {
    *result = nullptr;
    return kCallNotImplemented;
}

// A disposition of 0 is neither "created" (1) nor "opened" (2).
int32_t CxPlatformRegCreateKey(CxRegHandle, const char*, const char*, uint32_t, uint32_t, void*,
                               CxRegHandle* result, uint32_t* disposition) {
    *result = nullptr;
    *disposition = 0;
    return kCallNotImplemented;
}

int32_t CxPlatformRegCloseKey(CxRegHandle) {
    return kCallNotImplemented;
}
int32_t CxPlatformRegFlushKey(CxRegHandle) {
    return kCallNotImplemented;
}

int32_t CxPlatformRegSetValue(CxRegHandle, const char*, uint32_t, const void*, uint32_t) {
    return kCallNotImplemented;
}

// The type, data and size outputs are left untouched.
int32_t CxPlatformRegQueryValue(CxRegHandle, const char*, uint32_t*, void*, uint32_t*) {
    return kCallNotImplemented;
}

// Recursive, so the owning thread can enter again, as with a Win32 critical section; each enter
// needs its own leave.
struct CxPlatformLock {
    std::recursive_mutex mutex;
};

// Returns null when memory runs out instead of throwing.
CxPlatformLock* CxPlatformCreateLock() {
    return new (std::nothrow) CxPlatformLock;
}
void CxPlatformDeleteLock(CxPlatformLock* lock) {
    delete lock;
}
void CxPlatformEnterLock(CxPlatformLock* lock) {
    lock->mutex.lock();
}
void CxPlatformLeaveLock(CxPlatformLock* lock) {
    lock->mutex.unlock();
}
