#include "osversion_check.h"

// Wine's 9x build field carries the version in its high word.
TEST(OsVersion, Windows98Se) {
    ExpectRunningRelease("Windows 98 SE  A  (Build 2222)");
    const CxOsVersion version;
    EXPECT_GT(version.Info().dwBuildNumber, 0xFFFFu);
    EXPECT_EQ(version.BuildNumber(), 2222u);
}
