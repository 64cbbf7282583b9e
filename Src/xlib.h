// Core library: the exception type, library start/stop and the process-wide
// system information record.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class CxString;

// Root of the core library's class tree.
class CxUniqueObject {
public:
    virtual ~CxUniqueObject();
};

class CxObject : public virtual CxUniqueObject {
public:
    ~CxObject() override;
};

// Flag words: low 16 bits are the category, high bits select reporting.
enum : uint32_t {
    kCxFlagThrown = 0x10000, // set by every thrower
    kCxFlagMessageBox = 0x20000,
    kCxFlagCommon = 0x40000,    // set by most throwers
    kCxFlagPrint = 0x80000,     // print on standard output
    kCxFlagLocation = 0x100000, // with kCxFlagPrint: "file (line): text"

    kCxLibraryError = 0x1D0002, // library code, printed with location
    kCxMemoryError = 0x1D0003,  // allocation failure, printed with location
    kCxWin32Error = 0x1D0004,   // last Win32 error, printed with location
    kCxRegistryError = 0x190004,
    kCxQuietError = 0x10002, // end of data: trace line only
};

// Library codes (categories 2 and 3).
enum : uint32_t {
    kCxErrUnhandled = 0x80000000,
    kCxErrCreateFailed = 0x80000001,
    kCxErrOutOfRange = 0x80000003,
    kCxErrEndOfData = 0x80000006,
    kCxErrInvalidParameter = 0x80000007,
    kCxErrMpegParse = 0x80000300,
    kCxErrNoMemory = 0x80001000,
};

// The one exception type. Constructing it reports it (trace line, and by its
// flag bits a message box and/or a line on standard output); copying does not.
// Construction never throws.
class CxException : public CxObject {
public:
    CxException(uint32_t flags, uint32_t code, const char* sourceFile, uint32_t sourceLine);
    CxException(const CxException& other);
    ~CxException() override;

    uint32_t flags;
    uint32_t code;
    uint32_t reserved;
    uint32_t line;
};

// Throw sites pass their own file and line; the build strips the source root
// from __FILE__, so reports name paths such as "Src/fbitstrm.cpp".
#define CX_THROW(flags, code) throw CxException((flags), (code), __FILE__, __LINE__)

// Text for (flags & 0xFFFF, code); a new string the caller deletes, or null
// when memory for it is exhausted.
CxString* CxGetErrorText(uint32_t flags, uint32_t code);

enum : uint32_t {
    kCpuMmx = 0x01,
    kCpu3DNow = 0x02,
    kCpuSse = 0x04,
    kCpuMmxExt = 0x08,
    kCpuSerial = 0x10,
    kCpu3DNowExt = 0x20,
    kCpuSse2 = 0x40, // standard bit 26 and PXOR xmm0, xmm0 executed
    // leaf 7 EBX bit 5 with AVX and OSXSAVE (leaf 1 ECX bits 28, 27), XCR0
    // showing the XMM and YMM state enabled by the OS, and VPXOR ymm executed
    kCpuAvx2 = 0x80,
};

// Process-wide record filled by the first CxLibraryStart.
struct CxSystemInfoRecord {
    CxOsVersionInfo osVersion;
    int32_t processorCount;
    uint32_t cpuFeatures;   // kCpu* bits; kCpuMmx (and kCpuSse2) select implementations
    uint32_t displayFormat; // 0, or 0x8000..0x8006
    uint32_t redBits, greenBits, blueBits;
};

extern CxSystemInfoRecord CxSystemInfo;

// Set to 0x76543210 by static initialisation; CxLibraryStart refuses to run
// without it.
extern uint32_t CxLibraryInitMarker;
// Starts not yet matched by a stop.
extern uint32_t CxLibraryStartCount;

// 0; 0x80000000 when the count stands at 0xFFFFFFFF; 0x80000001 without the
// initialisation marker; 0x80000003 when the trace sink cannot be made. The
// first start fills CxSystemInfo; a refused version query throws 0x1D0004.
uint32_t CxLibraryStart();
// 0, or 1 when the library was not started. The last stop ends trace output.
uint32_t CxLibraryStop();

// processorCount from the text of "NUMBER_OF_PROCESSORS" (null when absent):
// a decimal number after optional blanks and sign, 0 without digits, 1 when absent.
int32_t CxParseProcessorCount(const char* text);

// What the processor probe asks of the machine; CxPlatformCpuProbe holds the
// real operations.
struct CxCpuProbeOps {
    bool (*ToggleFlag)(uint32_t bit);               // EFLAGS bit changes when toggled
    bool (*Cpuid)(uint32_t leaf, uint32_t regs[4]); // false: faulted
    bool (*TryInstruction)(CxProbeInstruction);     // false: faulted
};
extern const CxCpuProbeOps CxPlatformCpuProbe;

// kCpu* bits of the processor; 0 as a whole when any step faults.
uint32_t CxProbeCpuFeatures(const CxCpuProbeOps& ops);

// displayFormat and channel bits of `info` from the desktop depth and, at
// depth 16, the 256 read-back values (0x00BBGGRR) of the grey ramp (null
// when they could not be read).
void CxClassifyDesktop(uint32_t depth, const uint32_t* ramp, CxSystemInfoRecord* info);
