// The message-box bit shows a real task-modal box, before the print.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "xlib.h"

namespace {

struct Seen {
    std::string text;
    bool printedBefore = true;
};

// Waits for the box, reads its message, checks that nothing was printed yet
// and presses OK.
DWORD WINAPI Dismiss(void* context) {
    Seen* seen = static_cast<Seen*>(context);
    for (int i = 0; i < 600; ++i) {
        HWND box = FindWindowA("#32770", "Exception Error");
        if (box) {
            char text[256] = {};
            GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
            seen->text = text;
            fflush(stdout);
            seen->printedBefore = ftell(stdout) > 0;
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            return 0;
        }
        Sleep(50);
    }
    return 1;
}

TEST(MessageBox, ShowsTheTextThenPrints) {
    Seen seen;
    HANDLE watcher = CreateThread(nullptr, 0, Dismiss, &seen, 0, nullptr);
    ASSERT_NE(watcher, nullptr);
    testing::internal::CaptureStdout();
    CxException(0xA0002, kCxErrOutOfRange, "Src/xlib.cpp", 5);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(WaitForSingleObject(watcher, 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeThread(watcher, &status);
    CloseHandle(watcher);
    EXPECT_EQ(status, 0u) << "no box appeared";
    EXPECT_EQ(seen.text, "Value is out of valid range");
    EXPECT_FALSE(seen.printedBefore);
    EXPECT_EQ(printed, "ERROR: Value is out of valid range\n");
}

} // namespace
