// Category 4 and 7 texts are the system's own message texts, unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xlib.h"
#include "xstring.h"

namespace {

// FormatMessageA as the library is meant to call it; "" when there is no text.
std::string Direct(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the call allocates the text itself and stores its address through the
    // cast pointer, so the size argument is 0. IGNORE_INSERTS keeps sequences such as %1 as they
    // are, since no arguments are passed.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string s = n ? std::string(text, n) : "";
    // Freed only after the copy is made; on failure `text` is still null, which LocalFree accepts.
    LocalFree(text);
    return s;
}

TEST(SystemText, TextsAreTheSystemsOwn) {
    // 0x2000FFFF has bit 29 set, which Windows reserves for application codes, so it is there to
    // reach the branch without a text.
    for (uint32_t code : {0u, 2u, 5u, 87u, 234u, 1010u, 0x2000FFFFu}) {
        for (uint32_t category : {4u, 7u}) {
            std::unique_ptr<CxString> text(CxGetErrorText(category, code));
            ASSERT_TRUE(text);
            const std::string expected = Direct(code);
            if (expected.empty()) {
                EXPECT_EQ(text->Text(), nullptr) << code;
            } else {
                ASSERT_NE(text->Text(), nullptr) << code;
                EXPECT_EQ(text->Text(), expected) << code;
                // The system's closing line break must survive; a library that trimmed it would
                // fail the comparison above.
                EXPECT_EQ(expected.substr(expected.size() - 2), "\r\n") << code;
            }
        }
    }
}

TEST(SystemText, LastErrorReportedWithLocation) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    const DWORD error = GetLastError();
    testing::internal::CaptureStdout();
    // Constructing the exception prints the report, so capture starts before it.
    CxException e(kCxWin32Error, error, "Src/xmalloc.cpp", 91);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "xmalloc.cpp (91): " + Direct(2) + "\n");
}

} // namespace
