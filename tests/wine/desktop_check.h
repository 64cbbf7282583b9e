// The desktop probe against the screen of the running Wine session.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "xlib.h"

// Starts the library on a screen of `bitsPerPixel` and expects the probe's
// format and channel bits.
inline void ExpectDesktop(int bitsPerPixel, uint32_t format, uint32_t red, uint32_t green,
                          uint32_t blue) {
    HDC dc = GetDC(GetDesktopWindow());
    ASSERT_NE(dc, nullptr);
    const int depth = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
    ReleaseDC(GetDesktopWindow(), dc);
    ASSERT_EQ(depth, bitsPerPixel) << "the session's screen has another depth";

    ASSERT_EQ(CxLibraryStart(), 0u);
    EXPECT_EQ(CxSystemInfo.displayFormat, format);
    EXPECT_EQ(CxSystemInfo.redBits, red);
    EXPECT_EQ(CxSystemInfo.greenBits, green);
    EXPECT_EQ(CxSystemInfo.blueBits, blue);
    CxLibraryStop();
}
