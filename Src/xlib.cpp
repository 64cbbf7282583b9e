/*
 * Reports errors at the moment an exception object is built, and sets up the process-wide state
 * that the rest of the library reads. Starts and stops are counted: the start that raises the
 * count from zero creates the trace sink and fills the system record, and the stop that returns it
 * to zero deletes the sink. The processor probe and the desktop classifier work only from their
 * arguments, so the start hands them the platform's operations and readings. The count, the sink
 * pointer and the record are plain globals changed here without a lock.
 */
#include "xlib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "xlib_messages.h"
#include "xstring.h"

CxUniqueObject::~CxUniqueObject() {}

CxObject::~CxObject() {}

// The trace line comes first because it needs no text lookup, so it is still written when memory
// for the text runs out. After that the two flag bits act independently: one error can raise the
// box and print as well.
CxException::CxException(uint32_t flags, uint32_t code, const char* sourceFile, uint32_t sourceLine)
    : flags(flags), code(code), reserved(0), line(sourceLine) {
    const char* path = sourceFile ? sourceFile : "(null)";
    CxTraceMessage("Exception thrown in file %s(%lu)\n", path, static_cast<unsigned long>(line));
    CxString* text = CxGetErrorText(flags, code);
    if (!text)
        return;
    if (flags & kCxFlagMessageBox)
        CxPlatformMessageBox(text->Text(), "Exception Error");
    if (flags & kCxFlagPrint) {
        const char* shown = text->Text() ? text->Text() : "(null)";
        if (flags & kCxFlagLocation) {
            char name[kCxMaxName];
            char extension[kCxMaxExtension];
            name[0] = extension[0] = 0;
            char last[kCxMaxName + kCxMaxExtension];
            if (path[0] == '\\' && path[1] == '\\') {
                // A network path is not split: it is printed whole.
                std::snprintf(last, sizeof last, "%s", path);
            } else {
                CxSplitPath(path, nullptr, nullptr, name, extension);
                std::snprintf(last, sizeof last, "%s%s", name, extension);
            }
            std::printf("%s (%lu): %s\n", last, static_cast<unsigned long>(line), shown);
        } else {
            std::printf("ERROR: %s\n", shown);
        }
    }
    delete text;
}

// A copy takes over the fields without running the reporting code, so copying while throwing or
// catching by value does not announce the same error twice. The virtual base is named because the
// most derived class has to initialise it.
CxException::CxException(const CxException& other)
    : CxUniqueObject(other), CxObject(other), flags(other.flags), code(other.code),
      reserved(other.reserved), line(other.line) {}

CxException::~CxException() {}

CxString* CxGetErrorText(uint32_t flags, uint32_t code) {
    CxString* result = new (std::nothrow) CxString();
    if (!result)
        return nullptr;
    const uint32_t category = flags & 0xFFFF;
    bool made;
    // These two categories take their text from the system instead of the library's tables.
    // kCxWin32Error, 0x1D0004, masks to 4 and so lands here with the last Win32 error as its code.
    if (category == 4 || category == 7) {
        char* system = CxPlatformSystemMessage(code);
        made = result->TryAssign(system); // no message: the empty string
        CxPlatformFreeSystemMessage(system);
    } else {
        made = result->TryAssign(CxErrorTableText(category, code));
    }
    if (!made) {
        delete result;
        return nullptr;
    }
    return result;
}

CxSystemInfoRecord CxSystemInfo;
uint32_t CxLibraryInitMarker = 0x76543210;
uint32_t CxLibraryStartCount;

const CxCpuProbeOps CxPlatformCpuProbe = {CxPlatformToggleFlag, CxPlatformCpuid,
                                          CxPlatformTryInstruction};

// Every detected feature is checked twice where it matters: CPUID must report it and, for MMX,
// SSE, SSE2 and AVX2, a sample instruction must also run.
uint32_t CxProbeCpuFeatures(const CxCpuProbeOps& ops) {
    constexpr uint32_t kAlignmentCheck = 18, kIdFlag = 21;
    // A processor on which bit 21 cannot be toggled has no CPUID instruction, so this test has to
    // precede the first Cpuid call.
    if (!ops.ToggleFlag(kAlignmentCheck) || !ops.ToggleFlag(kIdFlag))
        return 0;
    uint32_t regs[4];
    if (!ops.Cpuid(0, regs))
        return 0;
    const uint32_t highestStandard = regs[0];
    char vendor[12]; // EBX, EDX, ECX
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    uint32_t standard = 0, standardEcx = 0, extended = 0;
    if (highestStandard >= 1) {
        if (!ops.Cpuid(1, regs))
            return 0;
        standard = regs[3];
        standardEcx = regs[2];
    }
    if (!ops.Cpuid(0x80000000, regs))
        return 0;
    // Leaf 0x80000000 returns the highest extended leaf; asking beyond it gives no meaningful
    // bits, so extended stays 0 in that case.
    if (regs[0] >= 0x80000001) {
        if (!ops.Cpuid(0x80000001, regs))
            return 0;
        extended = regs[3];
    }
    const bool amd = std::memcmp(vendor, "GenuineIntel", 12) != 0 &&
                     std::memcmp(vendor, "AuthenticAMD", 12) == 0;

    uint32_t features = 0;
    if (standard & (1u << 23)) {
        if (!ops.TryInstruction(CxProbeInstruction::Emms))
            return 0;
        features |= kCpuMmx;
    }
    if (standard & (1u << 25)) {
        features |= kCpuMmxExt;
        if (!ops.TryInstruction(CxProbeInstruction::Xorps))
            return 0;
        features |= kCpuSse;
    }
    if (standard & (1u << 26)) {
        if (!ops.TryInstruction(CxProbeInstruction::Pxor))
            return 0;
        features |= kCpuSse2;
    }
    // AVX2 needs the OS to save the YMM state: a system that does not is no
    // fault, it only leaves the bit clear.
    constexpr uint32_t kAvxOsxsave = (1u << 28) | (1u << 27);
    // Leaf 7 may be read only if leaf 0 reported at least 7. EBX, in regs[1], carries the AVX2
    // bit.
    if ((features & kCpuSse2) && highestStandard >= 7 &&
        (standardEcx & kAvxOsxsave) == kAvxOsxsave) {
        if (!ops.Cpuid(7, regs))
            return 0;
        if ((regs[1] & (1u << 5)) && ops.TryInstruction(CxProbeInstruction::Avx2))
            features |= kCpuAvx2;
    }
    if (standard & (1u << 18))
        features |= kCpuSerial;
    if (extended & (1u << 31))
        features |= kCpu3DNow;
    // These two extended bits are read as AMD's own, hence the vendor test; the 3DNow bit above is
    // accepted from any vendor.
    if (amd && (extended & (1u << 22)))
        features |= kCpuMmxExt;
    if (amd && (extended & (1u << 30)))
        features |= kCpu3DNowExt;
    return features;
}

namespace {

// Integer base-2 logarithm; 0 and 1 give 0.
uint32_t Log2(uint32_t n) {
    uint32_t bits = 0;
    // Rounds down: 32 to 63 all give 5, and 64 gives 6.
    while (n > 1) {
        n >>= 1;
        ++bits;
    }
    return bits;
}

} // namespace

// Depth 16 covers two layouts, told apart by how many levels each channel of the ramp shows. In a
// 5-6-5 mode red and blue step through 32 values and green through 64, giving 5, 6 and 5 bits and
// format 0x8004. Other splits keep their bit counts but leave the format 0.
void CxClassifyDesktop(uint32_t depth, const uint32_t* ramp, CxSystemInfoRecord* info) {
    info->displayFormat = 0;
    info->redBits = info->greenBits = info->blueBits = 0;
    switch (depth) {
    case 1:
        info->displayFormat = 0x8000;
        return;
    case 4:
        info->displayFormat = 0x8001;
        return;
    case 8:
        info->displayFormat = 0x8002;
        return;
    case 24:
    case 32:
        info->displayFormat = depth == 24 ? 0x8005 : 0x8006;
        info->redBits = info->greenBits = info->blueBits = 8;
        return;
    case 16:
        break;
    default:
        return;
    }
    if (!ramp)
        return;
    // Changes of each channel along the ramp; the first read always counts.
    uint32_t changes[3] = {0, 0, 0};
    for (uint32_t i = 0; i < 256; ++i) {
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t value = (ramp[i] >> (8 * c)) & 0xFF;
            if (i == 0 || value != ((ramp[i - 1] >> (8 * c)) & 0xFF))
                ++changes[c];
        }
    }
    info->redBits = Log2(changes[0]);
    info->greenBits = Log2(changes[1]);
    info->blueBits = Log2(changes[2]);
    if (info->redBits == 5 && info->blueBits == 5) {
        if (info->greenBits == 5)
            info->displayFormat = 0x8003;
        else if (info->greenBits == 6)
            info->displayFormat = 0x8004;
    }
}

int32_t CxParseProcessorCount(const char* text) {
    if (!text)
        return 1;
    const long n = std::strtol(text, nullptr, 10);
    // Matters where long is 64 bits wide; with a 32-bit long, strtol has already limited the
    // value.
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(n);
}

uint32_t CxLibraryStart() {
    if (CxLibraryStartCount == 0xFFFFFFFF)
        return 0x80000000;
    // The count goes up before the checks, so the failure paths below call CxLibraryStop to take
    // it back and remove a sink if there is one.
    if (++CxLibraryStartCount > 1)
        return 0;
    if (CxLibraryInitMarker != 0x76543210) {
        CxLibraryStop();
        return 0x80000001;
    }
    if (!CxTraceSinkInstance) {
        CxTraceSinkInstance = new (std::nothrow) CxTraceSink;
        if (!CxTraceSinkInstance) {
            CxLibraryStop();
            return 0x80000003;
        }
    }
    std::memset(&CxSystemInfo.osVersion, 0, sizeof CxSystemInfo.osVersion);
    // Has to follow the memset, which would otherwise clear the size again.
    CxSystemInfo.osVersion.dwOSVersionInfoSize = sizeof CxSystemInfo.osVersion;
    if (!CxPlatformGetVersion(&CxSystemInfo.osVersion))
        CX_THROW(kCxWin32Error, CxPlatformLastError());
    CxSystemInfo.processorCount = CxParseProcessorCount(std::getenv("NUMBER_OF_PROCESSORS"));
    CxSystemInfo.cpuFeatures = CxProbeCpuFeatures(CxPlatformCpuProbe);

    uint32_t ramp[256];
    bool rampRead = false;
    const uint32_t depth = CxPlatformProbeDesktop(ramp, &rampRead);
    // The ramp array is uninitialised unless the probe filled it, so null is passed instead and a
    // 16-bit desktop then keeps format 0 and no channel bits.
    CxClassifyDesktop(depth, rampRead ? ramp : nullptr, &CxSystemInfo);
    return 0;
}

uint32_t CxLibraryStop() {
    if (CxLibraryStartCount == 0)
        return 1;
    // Earlier stops only lower the count, so tracing continues while another start is outstanding.
    if (--CxLibraryStartCount == 0) {
        delete CxTraceSinkInstance;
        CxTraceSinkInstance = nullptr;
    }
    return 0;
}
