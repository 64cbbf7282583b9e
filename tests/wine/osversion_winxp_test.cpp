/*
 * Checks the release name and IsWinXP where Wine reports Windows XP.
 */
#include "osversion_check.h"

TEST(OsVersion, WindowsXp) {
    ExpectRunningRelease("Windows XP Service Pack 3 (Build 2600)");
    EXPECT_TRUE(CxOsVersion().IsWinXP());
}
