#include "desktop_check.h"

// Wine shows a depth-24 X screen as 32 bits per pixel.
TEST(Desktop, Screen24IsThirtyTwoBits) {
    ExpectDesktop(32, 0x8006, 8, 8, 8);
}
