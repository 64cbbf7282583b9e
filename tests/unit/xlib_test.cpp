/*
 * Runs error texts, exception reports, the counted library start and stop, and the processor and
 * desktop probes against tables of expected results. Constructing an exception is what reports it,
 * so those tests capture stdout, stderr or the debugger text before they create one. The processor
 * probe takes its operations as a table of functions, which lets scripted processors replace the
 * real one; the scripts read their current row through a namespace-level pointer that the test
 * sets before probing. The start count, init marker and trace sink are globals shared by the
 * tests, so a test that starts the library or changes them has to leave it stopped, with a count
 * of zero.
 */
#include "xlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "trace_capture.h"
#include "xstring.h"

namespace {

// Takes ownership of the string object and turns the two kinds of missing result into distinct
// marker texts, so a table row can expect either one.
std::string ErrorText(uint32_t flags, uint32_t code) {
    std::unique_ptr<CxString> s(CxGetErrorText(flags, code));
    if (!s)
        return "<no string>";
    // The object can exist without a text, as for a system code with no message. Building a
    // std::string from that null pointer would be undefined.
    return s->Text() ? s->Text() : "<null text>";
}

// One exception and the exact stdout it causes. The file is the path as passed to the constructor,
// which may be shortened when printed.
struct ReportCase {
    uint32_t flags;
    uint32_t code;
    const char* file;
    uint32_t line;
    // May hold the placeholder {system}, replaced at run time because the wording of a system
    // message depends on the platform.
    const char* printed;
};

class Report : public testing::TestWithParam<ReportCase> {};

// The system's own text of a Win32 code, unchanged ("" when it has none).
std::string SystemText(uint32_t code) {
    // The message is copied before its buffer is released, and the release is also called with
    // null when the code has no text.
    char* text = CxPlatformSystemMessage(code);
    std::string s = text ? text : "";
    CxPlatformFreeSystemMessage(text);
    return s;
}

// Compares what the constructor prints, then checks that the fields keep the arguments unchanged,
// including the full flag word.
TEST_P(Report, PrintsByFlagBits) {
    const ReportCase& c = GetParam();
    std::string expected = c.printed;
    // The 8 below is the length of {system}. The system text keeps its own line end: natively code
    // 2 expects "registry.cpp (40): The system cannot find the file specified.", then \r\n, then
    // the \n of the report.
    const size_t at = expected.find("{system}");
    if (at != std::string::npos)
        expected.replace(at, 8, SystemText(c.code));
    // Capture has to begin before the constructor runs, because the report is printed there and
    // not when the exception is thrown or caught.
    testing::internal::CaptureStdout();
    CxException e(c.flags, c.code, c.file, c.line);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_EQ(e.flags, c.flags);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.reserved, 0u);
    EXPECT_EQ(e.line, c.line);
}

// The low 16 bits of the flags choose the text table and the bits above choose the way of
// reporting. 0x80002 and 0x50002 both use table 2, yet the first prints an "ERROR: " line without
// file or line number and the second prints nothing. 0x80012 has table 18, which is unknown. Paths
// with a folder or drive are cut to the file name, while one that begins with two backslashes is
// printed whole.
INSTANTIATE_TEST_SUITE_P(
    FlagWords, Report,
    testing::Values(
        ReportCase{kCxQuietError, kCxErrEndOfData, "Src/fbitstrm.cpp", 12, ""},
        ReportCase{kCxMemoryError, kCxErrNoMemory, "Src/xmalloc.cpp", 379,
                   "xmalloc.cpp (379): A memory allocation has failed\n"},
        ReportCase{kCxLibraryError, kCxErrMpegParse, "C:\\work\\Src\\MpgVideo\\mpgblock.cpp", 7,
                   "mpgblock.cpp (7): MPEG video parsing error\n"},
        ReportCase{kCxLibraryError, kCxErrMpegParse, "\\\\server\\share\\dct.cpp", 8,
                   "\\\\server\\share\\dct.cpp (8): MPEG video parsing error\n"},
        ReportCase{kCxRegistryError, 2, "Src/registry.cpp", 40, "registry.cpp (40): {system}\n"},
        ReportCase{0x80002, 0x80000300, "Src/dct.cpp", 1, "ERROR: MPEG video parsing error\n"},
        ReportCase{0x80012, 5, "Src/dct.cpp", 1, "ERROR: Unknown error\n"},
        // A Win32 code the system has no text for prints as a null string.
        ReportCase{0x80004, 0x2000FFFF, "Src/dct.cpp", 1, "ERROR: (null)\n"},
        ReportCase{0x50002, kCxErrMpegParse, "Src/dct.cpp", 1, ""}));

// Natively the platform stands in for Windows with Windows' own texts.
TEST(Exception, NativeSystemTextsAreWindowsTexts) {
    // The size field is filled in before the call, as the Win32 version query requires. A platform
    // id of 0 identifies the native platform layer, the one case in which these fixed texts are
    // expected.
    CxOsVersionInfo v{};
    v.dwOSVersionInfoSize = sizeof v;
    CxPlatformGetVersion(&v);
    if (v.dwPlatformId != 0)
        GTEST_SKIP() << "the system supplies its own texts";
    EXPECT_EQ(SystemText(2), "The system cannot find the file specified.\r\n");
    EXPECT_EQ(SystemText(234), "More data is available.\r\n");
    EXPECT_EQ(SystemText(0x2000FFFF), "");
}

// Flags 0x20002 combine text table 2 with the message box bit. Natively the box is written to
// stderr, so both streams are captured: one must hold the title and text, the other must stay
// empty.
TEST(Exception, MessageBoxBitShowsBoxOnly) {
    CxOsVersionInfo v{};
    v.dwOSVersionInfoSize = sizeof v;
    CxPlatformGetVersion(&v);
    if (v.dwPlatformId != 0)
        GTEST_SKIP() << "a real message box would wait for a click";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CxException(0x20002, kCxErrOutOfRange, "Src/xlib.cpp", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exception Error: Value is out of valid range\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Constructs the same quiet exception before a start, while started and after the stop. The quiet
// flag suppresses the printed report but not the trace line, which carries the full path.
TEST(Exception, TraceLineOnlyWhileStarted) {
    TraceCapture trace;
    CxException(kCxQuietError, kCxErrEndOfData, "Src/fbitstrm.cpp", 238);
    EXPECT_EQ(trace.text, "");
    ASSERT_EQ(CxLibraryStart(), 0u);
    CxException(kCxQuietError, kCxErrEndOfData, "Src/fbitstrm.cpp", 238);
    EXPECT_EQ(trace.text, "Trace: Exception thrown in file Src/fbitstrm.cpp(238)\n");
    CxLibraryStop();
    // The capture appends, so without this the line from the started phase would still be there in
    // the last check.
    trace.text.clear();
    CxException(kCxQuietError, kCxErrEndOfData, "Src/fbitstrm.cpp", 238);
    EXPECT_EQ(trace.text, "");
}

TEST(Exception, CaughtAsEveryBaseAndCopiedSilently) {
    // The offset counts from this line to the CX_THROW line. Adding or removing a line between
    // them, even a comment, makes the line check below fail.
    const uint32_t throwLine = __LINE__ + 2;
    try {
        CX_THROW(kCxQuietError, kCxErrInvalidParameter);
    } catch (const CxUniqueObject& base) {
        // Catching by reference keeps the dynamic type, so the cast from the base gets back to the
        // full exception and its fields.
        const CxException* e = dynamic_cast<const CxException*>(&base);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, kCxErrInvalidParameter);
        EXPECT_EQ(e->line, throwLine);
        testing::internal::CaptureStdout();
        CxException copy(*e);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(copy.flags, e->flags);
        EXPECT_EQ(copy.line, e->line);
    }
    // The same kind of throw must also match a handler for CxObject, here with a code of 0.
    EXPECT_THROW(CX_THROW(kCxQuietError, 0), CxObject);
}

// A flag word, a code and the text expected from ErrorText, so "<null text>" stands for a string
// object that holds no text.
struct TextCase {
    uint32_t flags;
    uint32_t code;
    const char* text;
};

class Text : public testing::TestWithParam<TextCase> {};

TEST_P(Text, ComesFromTheCategoryTable) {
    EXPECT_EQ(ErrorText(GetParam().flags, GetParam().code), GetParam().text);
}

// Rows cover known keys, the fallback text of a table and flag words with no table. The number in
// the low 16 bits picks the table: 0x1D0004 reads table 4 despite its high bits. Table 17 looks up
// bits 8 to 15 of the code: 0x0500 gives key 5, 0xFF0F00 gives key 0x0F with the byte above
// ignored, and 0x1500 gives 0x15, which is not cut down to 5 and so gets the fallback.
INSTANTIATE_TEST_SUITE_P(
    Tables, Text,
    testing::Values(
        TextCase{0, 0, "Unknown error"}, TextCase{18, 0, "Unknown error"},
        TextCase{0xFFFF, 1, "Unknown error"},
        TextCase{1, 0xC0000094,
                 "EXCEPTION_INT_DIVIDE_BY_ZERO: The thread tried to divide an integer value by an "
                 "integer divisor of zero."},
        TextCase{1, 0xC0000001, "Undefined C structured exception error"},
        TextCase{2, 0, "No error"},
        TextCase{kCxLibraryError, 0x80000009,
                 "A function that must only be called once in an object's lifetime was called "
                 "again"},
        TextCase{3, 0x80001000, "A memory allocation has failed"},
        TextCase{2, 0x80000011, "Undefined generic error"},
        TextCase{5, 12, "Handle being used simultaneously on another thread (eg callback)"},
        TextCase{5, 272, "Invalid file"}, TextCase{5, 21, "Undefined WinMM error"},
        TextCase{5, 256, "Undefined WinMM error"}, TextCase{6, 1, "MCI error"},
        TextCase{8, 0, "Status is OK."}, TextCase{8, 0x80004001, "Action not supported."},
        TextCase{8, 0x80004005, "Generic failure."},
        TextCase{8, 0x80070057,
                 "One or more of the parameters passed to the callback function are incorrect."},
        TextCase{8, 0x8007000E, "DirectDraw does not have enough memory to perform the operation."},
        TextCase{8, 0x8876017C, "DirectDraw does not have enough memory to perform the operation."},
        TextCase{8, 0x88760005, "This object is already initialized."},
        TextCase{8, 0x88760078, "DirectDraw does not support the requested mode."},
        TextCase{8, 0x887601C2,
                 "Access to this surface is being refused because the surface is gone. The "
                 "DIRECTDRAWSURFACE object representing this surface should have Restore called "
                 "on it. "},
        TextCase{8, 0x887602BB,
                 "Surfaces created by one direct draw device cannot be used directly by another "
                 "direct draw device."},
        TextCase{8, 0x88760001, "Undefined DirectDraw error"}, TextCase{9, 0, "DirectX error"},
        TextCase{11, 0x12345, "DirectX error"}, TextCase{13, 7, "DirectX error"},
        TextCase{14, 0xE5, "Not enough resources to complete SRB at the present time - Retry SRB"},
        TextCase{14, 0xEA, "ASPI error"}, TextCase{15, 0x14, "Target Bus phase sequence failure"},
        TextCase{15, 0x01, "SCSI Host Adapter error"}, TextCase{16, 0, "SCSI Target error"},
        TextCase{17, 0x0500,
                 "Illegal request (illegal parameter in CDB or in additional parameters supplied "
                 "as data)"},
        TextCase{17, 0xFF0F00, "Reserved sense key"}, TextCase{17, 0x1500, "Sense data error"},
        TextCase{0x1D0004, 0x2000FFFF, "<null text>"}, TextCase{7, 0x2000FFFF, "<null text>"}));

// Every key of the DirectDraw table has a text of its own.
TEST(Text, DirectDrawTableHasEveryKey) {
    std::vector<uint32_t> keys = {0, 0x80004001, 0x80004005, 0x800401F0, 0x80070057, 0x8007000E};
    // Low halves of the keys that share the high half 0x8876. For example, 0x1C2 becomes
    // 0x887601C2.
    const uint16_t dd[] = {0x005, 0x00A, 0x014, 0x028, 0x037, 0x05A, 0x05F, 0x064, 0x06E, 0x078,
                           0x082, 0x091, 0x096, 0x0A0, 0x0AA, 0x0B4, 0x0CD, 0x0D2, 0x0D4, 0x0D7,
                           0x0DC, 0x0DE, 0x0E1, 0x0E6, 0x0F0, 0x0FA, 0x0FF, 0x104, 0x118, 0x122,
                           0x136, 0x13C, 0x13D, 0x140, 0x14A, 0x14F, 0x154, 0x15E, 0x168, 0x17C,
                           0x17E, 0x180, 0x183, 0x190, 0x19A, 0x1A4, 0x1AE, 0x1B3, 0x1B8, 0x1C2,
                           0x1CC, 0x1D6, 0x1E0, 0x1EA, 0x1FE, 0x208, 0x219, 0x21C, 0x258, 0x259,
                           0x26C, 0x276, 0x280, 0x294, 0x2A8, 0x2B2, 0x2B7, 0x2BB};
    for (uint16_t d : dd)
        keys.push_back(0x88760000u + d);
    // The keys from 0x230 to 0x250 are consecutive, both ends included, so they are generated and
    // not listed.
    for (uint32_t d = 0x230; d <= 0x250; ++d)
        keys.push_back(0x88760000u + d);
    // A key absent from the table would return the fallback text, and an empty entry would fail
    // the length check. The failing key is printed in hex.
    for (uint32_t key : keys) {
        const std::string text = ErrorText(8, key);
        EXPECT_NE(text, "Undefined DirectDraw error") << std::hex << key;
        EXPECT_GT(text.size(), 10u) << std::hex << key;
    }
}

// The first start creates the sink, a nested start keeps the same one, and only the stop that
// brings the count back to zero removes it.
TEST(Library, StartsAndStopsByCount) {
    ASSERT_EQ(CxLibraryStartCount, 0u);
    EXPECT_EQ(CxLibraryStart(), 0u);
    const CxTraceSink* sink = CxTraceSinkInstance;
    EXPECT_NE(sink, nullptr);
    EXPECT_EQ(CxLibraryStart(), 0u);
    EXPECT_EQ(CxTraceSinkInstance, sink);
    EXPECT_EQ(CxLibraryStop(), 0u);
    EXPECT_NE(CxTraceSinkInstance, nullptr);
    EXPECT_EQ(CxLibraryStop(), 0u);
    EXPECT_EQ(CxTraceSinkInstance, nullptr);
    // A stop without a matching start returns 1 and leaves the count at zero. Decrementing the
    // unsigned count here would wrap it to 0xFFFFFFFF.
    EXPECT_EQ(CxLibraryStop(), 1u);
    EXPECT_EQ(CxLibraryStartCount, 0u);
}

// Both refusals return their own code and must leave the count as it was, so no stop is needed to
// balance them.
TEST(Library, RefusesWithoutMarkerAndAtFullCount) {
    CxLibraryInitMarker = 0;
    EXPECT_EQ(CxLibraryStart(), 0x80000001u);
    // With the marker set again, the next refusal can come only from the count.
    CxLibraryInitMarker = 0x76543210;
    EXPECT_EQ(CxLibraryStartCount, 0u);
    EXPECT_EQ(CxTraceSinkInstance, nullptr);

    // One more start would wrap the 32-bit count to 0 and make a running library look stopped.
    CxLibraryStartCount = 0xFFFFFFFF;
    EXPECT_EQ(CxLibraryStart(), 0x80000000u);
    EXPECT_EQ(CxLibraryStartCount, 0xFFFFFFFFu);
    // Reset by hand, as no successful start stands behind this count and other tests expect to
    // begin at zero.
    CxLibraryStartCount = 0;
}

TEST(Library, FirstStartFillsSystemInfo) {
    // The fill pattern exposes fields that the first start does not write.
    std::memset(&CxSystemInfo, 0xCC, sizeof CxSystemInfo);
    ASSERT_EQ(CxLibraryStart(), 0u);
    // 148 bytes is the size of the ANSI OSVERSIONINFO structure.
    EXPECT_EQ(CxSystemInfo.osVersion.dwOSVersionInfoSize, 148u);
    // getenv returns null when the variable is absent, which the parser turns into one processor.
    EXPECT_EQ(CxSystemInfo.processorCount,
              CxParseProcessorCount(std::getenv("NUMBER_OF_PROCESSORS")));
    // Every x86 processor this runs on has MMX and SSE2, and its system allows them.
    EXPECT_TRUE(CxSystemInfo.cpuFeatures & kCpuMmx);
    EXPECT_TRUE(CxSystemInfo.cpuFeatures & kCpuSse2);
    // Feature bits lie in the low byte. Anything above it would be a stray bit or a remnant of the
    // fill.
    EXPECT_EQ(CxSystemInfo.cpuFeatures & ~0xFFu, 0u);
    EXPECT_NE(CxSystemInfo.displayFormat, 0xCCCCCCCCu);
    CxLibraryStop();
}

// An absent text counts as 1, but a text without leading digits gives 0. "  +16cores" skips the
// blanks, accepts the sign and stops at the first letter, giving 16; a negative number passes
// through unchanged.
TEST(Library, ProcessorCountParsesLikeAtoi) {
    const struct {
        const char* text;
        int32_t count;
    } cases[] = {{nullptr, 1}, {"2", 2}, {"x", 0}, {"", 0}, {"  +16cores", 16}, {"-3", -3}};
    for (const auto& c : cases)
        EXPECT_EQ(CxParseProcessorCount(c.text), c.count) << (c.text ? c.text : "absent");
}

// A scripted processor for the feature probe: one row per machine.
struct FakeCpu {
    const char* what;
    // Whether the processor flag bits 18 (AC) and 21 (ID) can be changed. Both must be true before
    // any CPUID answer counts.
    bool ac, id;
    // Exactly 12 characters are read, in three groups of four.
    const char* vendor;
    // Answers for leaf 0 EAX, leaf 1 EDX, leaf 0x80000000 EAX and leaf 0x80000001 EDX.
    uint32_t highest, standardEdx, highestExtended, extendedEdx;
    bool emmsFaults, xorpsFaults, pxorFaults;
    uint32_t features; // expected
};
// The row being probed. The lambdas below capture nothing, so they reach it through this pointer,
// which must be set before a probe.
const FakeCpu* fake;

const CxCpuProbeOps kFakeOps = {
    [](uint32_t bit) { return bit == 18   ? fake->ac
                              : bit == 21 ? fake->id
                                          : false; },
    [](uint32_t leaf, uint32_t r[4]) {
        // The array holds EAX, EBX, ECX and EDX in that order. Zeroing it first makes a leaf that
        // is not scripted report no features.
        r[0] = r[1] = r[2] = r[3] = 0;
        if (leaf == 0) {
            r[0] = fake->highest;
            // CPUID returns the vendor name in EBX, EDX, ECX order, so indices 1, 3, 2 receive
            // "Genu", "ineI", "ntel".
            std::memcpy(&r[1], fake->vendor, 4);
            std::memcpy(&r[3], fake->vendor + 4, 4);
            std::memcpy(&r[2], fake->vendor + 8, 4);
        } else if (leaf == 1) {
            r[3] = fake->standardEdx;
        } else if (leaf == 0x80000000) {
            r[0] = fake->highestExtended;
        } else if (leaf == 0x80000001) {
            r[3] = fake->extendedEdx;
        }
        return true;
    },
    [](CxProbeInstruction i) {
        // True means that the instruction ran. Anything other than Emms or Xorps is answered by
        // the PXOR field.
        return !(i == CxProbeInstruction::Emms    ? fake->emmsFaults
                 : i == CxProbeInstruction::Xorps ? fake->xorpsFaults
                                                  : fake->pxorFaults);
    },
};

// Several rows set bits that must be ignored because an earlier condition fails, such as MMX on
// the 386 without the AC flag. A fault in an instruction that gets tried clears the whole result,
// MMX included, but PXOR counts only when the SSE2 bit is set. SSE also brings kCpuMmxExt, while
// AMD's own bits for it and for extended 3DNow count only with the AMD vendor name.
TEST(Library, CpuFeatureBitsFollowCpuid) {
    // Bit positions in EDX of leaf 1.
    constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kSerial = 1u << 18;
    // Bit positions in EDX of the extended leaf 0x80000001.
    constexpr uint32_t k3DNow = 1u << 31, k3DNowExt = 1u << 30, kAmdMmx = 1u << 22;
    // A highest extended leaf of kExt - 1 means that leaf kExt does not exist, so the AMD bits
    // scripted for it must not be used.
    constexpr uint32_t kExt = 0x80000001, kAmdBits = k3DNow | k3DNowExt | kAmdMmx;
    const char* intel = "GenuineIntel";
    const char* amd = "AuthenticAMD";
    // clang-format off
    const FakeCpu cases[] = {
        {"386: no AC flag",       false, true, intel, 1, kMmx, kExt, 0, false, false, false, 0},
        {"486: no CPUID",         true, false, intel, 1, kMmx, kExt, 0, false, false, false, 0},
        {"Pentium III",           true, true, intel, 1, kMmx | kSse | kSerial, kExt, 0,
                                  false, false, false, kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSerial},
        {"Pentium 4",             true, true, intel, 1, kMmx | kSse | kSse2, kExt, 0,
                                  false, false, false, kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2},
        {"Athlon",                true, true, amd, 1, kMmx, kExt, kAmdBits, false, false, false,
                                  kCpuMmx | kCpu3DNow | kCpu3DNowExt | kCpuMmxExt},
        {"AMD bits need AMD",     true, true, "CyrixInstead", 1, 0, kExt, kAmdBits,
                                  false, false, false, kCpu3DNow},
        {"highest leaf 0",        true, true, intel, 0, kMmx, kExt, 0, false, false, false, 0},
        {"no extended leaf",      true, true, amd, 1, 0, kExt - 1, kAmdBits, false, false, false, 0},
        {"system refuses SSE",    true, true, intel, 1, kMmx | kSse, kExt, 0, false, true, false, 0},
        {"system refuses SSE2",   true, true, intel, 1, kMmx | kSse | kSse2, kExt, 0,
                                  false, false, true, 0},
        {"PXOR only with bit 26", true, true, intel, 1, kMmx | kSse, kExt, 0, false, false, true,
                                  kCpuMmx | kCpuMmxExt | kCpuSse},
        {"EMMS faults",           true, true, intel, 1, kMmx, kExt, 0, true, false, false, 0},
    };
    // clang-format on
    for (const FakeCpu& c : cases) {
        fake = &c;
        EXPECT_EQ(CxProbeCpuFeatures(kFakeOps), c.features) << c.what;
    }
    // The rows are local to this test, so the pointer would dangle once it returns.
    fake = nullptr;
}

// AVX2 on a Pentium 4 base (MMX, SSE, SSE2): leaf 1 ECX, leaf 7 EBX and
// whether the AVX2 probe (XGETBV state check and VPXOR ymm) succeeds.
struct FakeAvx2 {
    const char* what;
    uint32_t highest, ecx1, ebx7;
    // The first is the scripted outcome of the AVX2 instruction probe, the second whether the AVX2
    // feature bit is expected.
    bool runs, set;
};
// Works like the pointer for the other script: set before a probe and cleared when the rows go out
// of scope.
const FakeAvx2* fakeAvx2;

const CxCpuProbeOps kFakeAvx2Ops = {
    [](uint32_t) { return true; },
    [](uint32_t leaf, uint32_t r[4]) {
        r[0] = r[1] = r[2] = r[3] = 0;
        if (leaf == 0) {
            r[0] = fakeAvx2->highest;
            std::memcpy(&r[1], "Genu", 4);
            std::memcpy(&r[3], "ineI", 4);
            std::memcpy(&r[2], "ntel", 4);
        } else if (leaf == 1) {
            r[2] = fakeAvx2->ecx1;
            // MMX, SSE and SSE2, which give the base features that must survive in every row.
            r[3] = (1u << 23) | (1u << 25) | (1u << 26);
        } else if (leaf == 7) {
            r[1] = fakeAvx2->ebx7;
        } else if (leaf == 0x80000000) {
            // The highest extended leaf is the query leaf itself, so no extended features are
            // offered.
            r[0] = 0x80000000;
        }
        return true;
    },
    [](CxProbeInstruction i) { return i != CxProbeInstruction::Avx2 || fakeAvx2->runs; },
};

TEST(Library, Avx2NeedsProcessorAndSystem) {
    // AVX and OSXSAVE are bits 28 and 27 of leaf 1 ECX; AVX2 is bit 5 of leaf 7 EBX. The first row
    // meets all the conditions and the others break one each. With a highest leaf of 6 the script
    // would still answer leaf 7 with the AVX2 bit, so the probe has to respect the limit.
    constexpr uint32_t kAvxOsxsave = (1u << 28) | (1u << 27), kAvx2 = 1u << 5;
    const FakeAvx2 cases[] = {
        {"AVX2 and the YMM state", 7, kAvxOsxsave, kAvx2, true, true},
        {"no leaf 7", 6, kAvxOsxsave, kAvx2, true, false},
        {"no OSXSAVE", 7, 1u << 28, kAvx2, true, false},
        {"no AVX", 7, 1u << 27, kAvx2, true, false},
        {"no AVX2 bit", 7, kAvxOsxsave, 0, true, false},
        {"system keeps the YMM state off", 7, kAvxOsxsave, kAvx2, false, false},
    };
    const uint32_t base = kCpuMmx | kCpuMmxExt | kCpuSse | kCpuSse2;
    for (const FakeAvx2& c : cases) {
        fakeAvx2 = &c;
        // A refused AVX2 probe leaves the other bits as they are.
        EXPECT_EQ(CxProbeCpuFeatures(kFakeAvx2Ops), base | (c.set ? uint32_t(kCpuAvx2) : 0u)) << c.what;
    }
    fakeAvx2 = nullptr;
}

// Executes the instructions on the real processor. The undefined one must come back as false
// without ending the process, and a valid one must still succeed after two faults.
TEST(Library, ProbeInstructionsRunOrFaultCleanly) {
    EXPECT_TRUE(CxPlatformTryInstruction(CxProbeInstruction::Emms));
    EXPECT_TRUE(CxPlatformTryInstruction(CxProbeInstruction::Xorps));
    EXPECT_TRUE(CxPlatformTryInstruction(CxProbeInstruction::Pxor));
    EXPECT_FALSE(CxPlatformTryInstruction(CxProbeInstruction::Undefined));
    EXPECT_FALSE(CxPlatformTryInstruction(CxProbeInstruction::Undefined)); // handler reinstalled
    EXPECT_TRUE(CxPlatformTryInstruction(CxProbeInstruction::Emms));
}

// Grey ramp as a 16-bit surface returns it: each channel keeps `levels`
// distinct values.
std::vector<uint32_t> Ramp(uint32_t redLevels, uint32_t greenLevels, uint32_t blueLevels) {
    std::vector<uint32_t> ramp(256);
    // Maps i to one of the steps 0 to levels - 1, then spreads the steps over 0 to 255. With 32
    // levels, i = 128 gives step 16 and 16 * 255 / 31 = 131. A single level gives 0 throughout,
    // and the conditional avoids dividing by zero.
    auto q = [](uint32_t i, uint32_t levels) {
        return i * levels / 256 * 255 / (levels - 1 ? levels - 1 : 1);
    };
    // Red goes into the low byte, green into the next and blue into the third, as in a Windows
    // COLORREF.
    for (uint32_t i = 0; i < 256; ++i)
        ramp[i] = q(i, redLevels) | q(i, greenLevels) << 8 | q(i, blueLevels) << 16;
    return ramp;
}

// At depth 16 the bits per channel follow from the number of distinct values, rounded down to a
// power of two: 64 gives 6, 63 gives 5 and 1 gives 0. Bits 5, 6, 4 match no known format, so the
// format is 0 while the counts are still stored. Without a ramp, depth 16 yields zeros, whereas
// depths 24 and 32 need none.
TEST(Library, DesktopFormatFromDepthAndRamp) {
    const struct {
        uint32_t depth;
        std::vector<uint32_t> ramp;
        uint32_t format, red, green, blue;
    } cases[] = {
        {1, {}, 0x8000, 0, 0, 0},
        {4, {}, 0x8001, 0, 0, 0},
        {8, {}, 0x8002, 0, 0, 0},
        {24, {}, 0x8005, 8, 8, 8},
        {32, {}, 0x8006, 8, 8, 8},
        {15, {}, 0, 0, 0, 0},
        {0, {}, 0, 0, 0, 0},
        {16, {}, 0, 0, 0, 0},
        {16, Ramp(32, 64, 32), 0x8004, 5, 6, 5},
        {16, Ramp(32, 32, 32), 0x8003, 5, 5, 5},
        {16, Ramp(63, 63, 63), 0x8003, 5, 5, 5},
        {16, Ramp(32, 64, 16), 0, 5, 6, 4},
        {16, Ramp(1, 64, 256), 0, 0, 6, 8},
    };
    for (const auto& c : cases) {
        CxSystemInfoRecord info;
        // Starting from a nonzero pattern proves that expected zeros are written and not just left
        // over.
        std::memset(&info, 0xCC, sizeof info);
        // An empty ramp in the table stands for no ramp and is passed as null.
        CxClassifyDesktop(c.depth, c.ramp.empty() ? nullptr : c.ramp.data(), &info);
        EXPECT_EQ(info.displayFormat, c.format) << c.depth;
        EXPECT_EQ(info.redBits, c.red) << c.depth;
        EXPECT_EQ(info.greenBits, c.green) << c.depth;
        EXPECT_EQ(info.blueBits, c.blue) << c.depth;
    }
}

} // namespace
