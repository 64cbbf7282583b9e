/*
 * Checks reference counting in CxString, the text produced by the trace functions, and the
 * splitting of paths into four parts. The string tests read the counts in the shared
 * representations directly, so the order of constructions and scope ends determines the expected
 * numbers. The trace tests collect output in a TraceCapture that lives for one case or test, and
 * the path tests compare caller-supplied buffers.
 */
#include "xstring.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "trace_capture.h"
#include "xlib.h"

namespace {

void Trace(uint32_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    CxTrace(level, format, arguments);
    va_end(arguments);
}

TEST(String, EmptyAndOwnRepresentations) {
    const CxStringRep* empty = CxString::EmptyRepresentation();
    // Other strings may already share the empty representation, so the later counts are relative
    // to this one.
    const uint32_t users = empty->references;
    {
        CxString none;
        CxString null(nullptr);
        EXPECT_EQ(none.Text(), nullptr);
        EXPECT_EQ(null.Representation(), empty);
        EXPECT_EQ(empty->references, users + 2);
        EXPECT_EQ(empty->allocated, 13u);

        // Empty text is not null: it gets a block of its own. The allocated size is 13 plus the
        // length, so 13 here and 16 for "abc".
        CxString blank("");
        ASSERT_NE(blank.Text(), nullptr);
        EXPECT_STREQ(blank.Text(), "");
        EXPECT_NE(blank.Representation(), empty);
        EXPECT_EQ(blank.Representation()->allocated, 13u);
        EXPECT_EQ(blank.Representation()->length, 0u);

        CxString abc("abc");
        EXPECT_EQ(abc.Representation()->allocated, 16u);
        EXPECT_EQ(abc.Representation()->references, 1u);
        EXPECT_EQ(abc.Representation()->length, 3u);
        EXPECT_STREQ(abc.Text(), "abc");
        abc.Assign(nullptr);
        EXPECT_EQ(abc.Text(), nullptr);
        // The users are none, null and now abc; blank has its own block and does not count.
        EXPECT_EQ(empty->references, users + 3);
    }
    EXPECT_EQ(empty->references, users);
}

TEST(String, AssignOwnTextAndShareOnCopy) {
    CxString s("self");
    s.Assign(s.Text());
    EXPECT_STREQ(s.Text(), "self");
    // The source lies inside the block being replaced, so its characters must be copied before
    // that block is let go.
    s.Assign(s.Text() + 2);
    EXPECT_STREQ(s.Text(), "lf");
    EXPECT_EQ(s.Length(), 2u);
    {
        CxString copy(s);
        EXPECT_EQ(copy.Representation(), s.Representation());
        EXPECT_EQ(s.Representation()->references, 2u);
        CxString other("x");
        other = copy;
        // Held by s, copy and other; the assignment dropped the block of "x".
        EXPECT_EQ(s.Representation()->references, 3u);
        const CxString& same = other; // self-assignment through an alias
        other = same;
        EXPECT_EQ(s.Representation()->references, 3u);
    }
    EXPECT_EQ(s.Representation()->references, 1u);
    EXPECT_STREQ(s.Text(), "lf");
}

TEST(Trace, LevelPrefixes) {
    // When several bits are set, one wins: 0x1 over 0x2, and 0x20000 over 0x40000 over 0x80000.
    // Thus 0xE0001 prints Entering and Function. Level 0 prints nothing.
    const struct {
        uint32_t level;
        const char* line;
    } cases[] = {
        {0x10000, "Trace: m 7\n"},
        {0x1, "Trace: Entering m 7\n"},
        {0x3, "Trace: Entering m 7\n"},
        {0x2, "Trace: Exiting  m 7\n"},
        {0x60000, "Trace: Function    m 7\n"},
        {0x40000, "Trace: Constructor m 7\n"},
        {0xC0000, "Trace: Constructor m 7\n"},
        {0x80000, "Trace: Destructor  m 7\n"},
        {0x80002, "Trace: Exiting  Destructor  m 7\n"},
        {0xE0001, "Trace: Entering Function    m 7\n"},
        {0, ""},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        Trace(c.level, "m %d\n", 7);
        EXPECT_EQ(trace.text, c.line) << std::hex << c.level;
    }
}

TEST(Trace, LongMessageIsCut) {
    TraceCapture trace;
    const std::string longText(3000, 'q');
    Trace(0x20000, "%s", longText.c_str());
    // The limit of 1023 characters applies to the formatted message; the prefix comes on top of
    // it.
    EXPECT_EQ(trace.text, "Trace: Function    " + longText.substr(0, 1023));
}

TEST(Trace, MessagesOnlyWhileStarted) {
    TraceCapture trace;
    CxTraceMessage("before %s\n", "start");
    // An assertion, so that a failed start ends the test before the matching stop.
    ASSERT_EQ(CxLibraryStart(), 0u);
    CxTraceMessage("while %s\n", "started");
    CxLibraryStop();
    CxTraceMessage("after %s\n", "stop");
    EXPECT_EQ(trace.text, "Trace: while started\n");
}

TEST(SplitPath, Parts) {
    // The extension starts at the last dot after the last separator, so "a.b\\c" has none and
    // ".hidden" has an empty name. Absent parts become empty strings.
    const struct {
        const char* path;
        const char *drive, *folder, *name, *extension;
    } cases[] = {
        {"C:\\dir\\file.ext", "C:", "\\dir\\", "file", ".ext"},
        {"Src/MpgVideo/mviddec.cpp", "", "Src/MpgVideo/", "mviddec", ".cpp"},
        {"file", "", "", "file", ""},
        {"d:file.tar.gz", "d:", "", "file.tar", ".gz"},
        {"a.b\\c", "", "a.b\\", "c", ""},
        {".hidden", "", "", "", ".hidden"},
        {"dir/", "", "dir/", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        char drive[kCxMaxDrive], folder[kCxMaxFolder], name[kCxMaxName], extension[kCxMaxExtension];
        CxSplitPath(c.path, drive, folder, name, extension);
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(extension, c.extension) << c.path;
    }
}

TEST(SplitPath, NetworkPathUntouchedAndLongPartsCut) {
    // The preset text shows that a path starting with two backslashes leaves the buffers
    // unwritten. Null may be passed for parts that are not wanted.
    char name[kCxMaxName] = "keep", extension[kCxMaxExtension] = "keep";
    CxSplitPath("\\\\server\\share\\file.ext", nullptr, nullptr, name, extension);
    EXPECT_STREQ(name, "keep");
    EXPECT_STREQ(extension, "keep");

    const std::string longName(600, 'n');
    CxSplitPath(("C:\\" + longName + ".x").c_str(), nullptr, nullptr, name, extension);
    EXPECT_EQ(std::string(name), longName.substr(0, kCxMaxName - 1));
    EXPECT_STREQ(extension, ".x");
}

} // namespace
