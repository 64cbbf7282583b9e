// lmprobe: what the core library finds out about the machine at its first
// start (the process-wide system information record), one item per line:
//
//   OS release: Windows XP Service Pack 3 (Build 2600)
//   OS version: 5.1 build 2600 platform 2 "Service Pack 3"
//   Processors: 2
//   CPU features: 0x0D MMX SSE MMX-ext
//   Desktop format: 0x8004 RGB565 (red 5, green 6, blue 5 bits)
//
// Exit status 0, or 1 when the library does not start.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "xlib.h"
#include "xp_osversion.h"

namespace {

struct Named {
    uint32_t value;
    const char* name;
};

constexpr Named kCpuFeatureNames[] = {
    {kCpuMmx, "MMX"},        {kCpu3DNow, "3DNow!"},  {kCpuSse, "SSE"},
    {kCpuMmxExt, "MMX-ext"}, {kCpuSerial, "serial"}, {kCpu3DNowExt, "3DNow!-ext"},
    {kCpuSse2, "SSE2"},
};

constexpr Named kDisplayFormatNames[] = {
    {0x8000, "RGB1"},   {0x8001, "RGB4"},  {0x8002, "RGB8"},  {0x8003, "RGB555"},
    {0x8004, "RGB565"}, {0x8005, "RGB24"}, {0x8006, "RGB32"},
};

std::string FeatureNames(uint32_t features) {
    std::string names;
    for (const Named& bit : kCpuFeatureNames) {
        if (features & bit.value) {
            names += ' ';
            names += bit.name;
        }
    }
    uint32_t known = 0;
    for (const Named& bit : kCpuFeatureNames)
        known |= bit.value;
    if (features & ~known)
        names += " (unknown bits)";
    return names.empty() ? std::string(" none") : names;
}

const char* DisplayFormatName(uint32_t format) {
    for (const Named& entry : kDisplayFormatNames) {
        if (entry.value == format)
            return entry.name;
    }
    return format == 0 ? "not determined" : "unknown";
}

// The service-pack text of the record, which need not be terminated.
std::string ServicePack(const CxOsVersionInfo& info) {
    const char* text = info.szCSDVersion;
    return std::string(text, std::find(text, text + sizeof info.szCSDVersion, '\0'));
}

void PrintSystemInfo() {
    const CxSystemInfoRecord& info = CxSystemInfo;
    const CxOsVersion os;
    std::printf("OS release: %s\n", os.Name());
    std::printf("OS version: %" PRIu32 ".%" PRIu32 " build %" PRIu32 " platform %" PRIu32
                " \"%s\"\n",
                info.osVersion.dwMajorVersion, info.osVersion.dwMinorVersion, os.BuildNumber(),
                info.osVersion.dwPlatformId, ServicePack(info.osVersion).c_str());
    std::printf("Processors: %" PRId32 "\n", info.processorCount);
    std::printf("CPU features: 0x%02" PRIX32 "%s\n", info.cpuFeatures,
                FeatureNames(info.cpuFeatures).c_str());
    std::printf("Desktop format: 0x%04" PRIX32 " %s (red %" PRIu32 ", green %" PRIu32
                ", blue %" PRIu32 " bits)\n",
                info.displayFormat, DisplayFormatName(info.displayFormat), info.redBits,
                info.greenBits, info.blueBits);
}

} // namespace

int main() {
    try {
        const uint32_t started = CxLibraryStart();
        if (started != 0) {
            std::fprintf(stderr, "lmprobe: the core library did not start (0x%08" PRIX32 ")\n",
                         started);
            return 1;
        }
        PrintSystemInfo();
    } catch (const CxException& e) {
        std::fprintf(stderr, "lmprobe: exception flags 0x%06" PRIX32 " code 0x%08" PRIX32 "\n",
                     e.flags, e.code);
        CxLibraryStop();
        return 1;
    }
    std::fflush(stdout);
    CxLibraryStop();
    return 0;
}
