#include "desktop_check.h"

namespace {

// Distinct green values of the grey ramp drawn straight on a device context.
int GreenLevels(HDC dc) {
    int levels = 0, previous = -1;
    for (int i = 0; i < 256; ++i) {
        SetPixel(dc, 0, 0, RGB(i, i, i));
        const int green = (GetPixel(dc, 0, 0) >> 8) & 0xFF;
        levels += green != previous;
        previous = green;
    }
    return levels;
}

} // namespace

// Wine keeps every 16-bit device-dependent bitmap in 5-5-5, whatever the
// screen: the ramp through the compatible bitmap shows 32 green values, the
// screen itself 64. (Windows' display drivers give the screen's own layout.)
TEST(Desktop, Screen16ThroughWinesBitmapIs555) {
    ExpectDesktop(16, 0x8003, 5, 5, 5);
    HDC screen = GetDC(GetDesktopWindow());
    EXPECT_EQ(GreenLevels(screen), 64) << "the session's screen is not 5-6-5";
    ReleaseDC(GetDesktopWindow(), screen);
}
