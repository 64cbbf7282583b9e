/*
 * Feeds hand-made system records to CxOsVersion and checks the predicates, build number and name
 * text derived from them. Table rows pair the record fields with the expected results, and Queries
 * folds the ten predicates into one mask, so a predicate that is wrongly true fails the comparison
 * as surely as one that is wrongly false. Two further tests take a service pack text without a
 * terminator and the default constructor, which describes the running system.
 */
#include "xp_osversion.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint32_t k9x = 1 << 0, kNT = 1 << 1, k95 = 1 << 2, k95Osr2 = 1 << 3, k98 = 1 << 4,
                   k98Se = 1 << 5, kMe = 1 << 6, kNT4 = 1 << 7, k2000 = 1 << 8, kXP = 1 << 9;

uint32_t Queries(const CxOsVersion& v) {
    return (v.IsWin9x() ? k9x : 0) | (v.IsWinNT() ? kNT : 0) | (v.IsWin95() ? k95 : 0) |
           (v.IsWin95Osr2() ? k95Osr2 : 0) | (v.IsWin98() ? k98 : 0) | (v.IsWin98Se() ? k98Se : 0) |
           (v.IsWinMe() ? kMe : 0) | (v.IsWinNT4() ? kNT4 : 0) | (v.IsWin2000() ? k2000 : 0) |
           (v.IsWinXP() ? kXP : 0);
}

struct ReleaseCase {
    uint32_t platform, major, minor, build;
    const char* servicePack;
    uint32_t queries;
    // Differs from build on the 9x platform, where only the low 16 bits count: 0x040003B6 gives
    // 0x03B6 = 950. On NT the value is kept whole, as in 0x10A28 = 68136.
    uint32_t buildNumber;
    const char* name;
};

class Release : public testing::TestWithParam<ReleaseCase> {};

TEST_P(Release, NamedFromTheRecord) {
    const ReleaseCase& c = GetParam();
    CxOsVersionInfo info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwPlatformId = c.platform;
    info.dwMajorVersion = c.major;
    info.dwMinorVersion = c.minor;
    info.dwBuildNumber = c.build;
    std::strcpy(info.szCSDVersion, c.servicePack);
    const CxOsVersion v(info);
    EXPECT_EQ(Queries(v), c.queries);
    EXPECT_EQ(v.BuildNumber(), c.buildNumber);
    EXPECT_STREQ(v.Name(), c.name);
}

// The pack text is inserted unchanged between two spaces, so an empty one leaves a double space.
// Versions without a name of their own still answer the platform predicate: 5.2 is kNT alone.
INSTANTIATE_TEST_SUITE_P(
    Releases, Release,
    testing::Values(
        ReleaseCase{1, 4, 0, 0x040003B6, " A ", k9x | k95, 950, "Windows 95  A  (Build 950)"},
        ReleaseCase{1, 4, 0, 1111, " B ", k9x | k95 | k95Osr2, 1111,
                    "Windows 95 OSR 2.x  B  (Build 1111)"},
        ReleaseCase{1, 4, 3, 1212, "", k9x | k95 | k95Osr2, 1212,
                    "Windows 95 OSR 2.x  (Build 1212)"},
        ReleaseCase{1, 4, 10, 1998, "", k9x | k98, 1998, "Windows 98  (Build 1998)"},
        ReleaseCase{1, 4, 10, 0x040A08AE, " A ", k9x | k98 | k98Se, 2222,
                    "Windows 98 SE  A  (Build 2222)"},
        ReleaseCase{1, 4, 90, 3000, " ", k9x | kMe, 3000, "Windows Millennium   (Build 3000)"},
        ReleaseCase{2, 4, 0, 1381, "Service Pack 6", kNT | kNT4, 1381,
                    "Windows NT4 Service Pack 6 (Build 1381)"},
        ReleaseCase{2, 5, 0, 2195, "Service Pack 4", kNT | k2000, 2195,
                    "Windows 2000 Service Pack 4 (Build 2195)"},
        ReleaseCase{2, 5, 1, 2600, "Service Pack 3", kNT | kXP, 2600,
                    "Windows XP Service Pack 3 (Build 2600)"},
        ReleaseCase{2, 5, 1, 0x10A28, "", kNT | kXP, 0x10A28, "Windows XP  (Build 68136)"},
        ReleaseCase{2, 5, 2, 3790, "Service Pack 2", kNT, 3790,
                    "Unknown operating system Service Pack 2 (Build 3790)"},
        ReleaseCase{2, 3, 51, 1057, "", kNT, 1057, "Unknown operating system  (Build 1057)"},
        ReleaseCase{1, 5, 0, 1, "", k9x, 1, "Unknown operating system  (Build 1)"},
        ReleaseCase{0, 4, 0, 950, "", 0, 950, "Unknown operating system  (Build 950)"}));

TEST(OsVersion, UnterminatedServicePackIsCut) {
    CxOsVersionInfo info;
    // Leaves no zero byte in the service pack text, so its end must come from the array size.
    std::memset(&info, 'S', sizeof info);
    info.dwPlatformId = 2;
    info.dwMajorVersion = 5;
    info.dwMinorVersion = 1;
    info.dwBuildNumber = 2600;
    const CxOsVersion v(info);
    // "Windows XP " + the record's 128 characters + " (Build 2600)".
    EXPECT_EQ(std::strlen(v.Name()), 11u + 128 + 13);
    EXPECT_EQ(std::strncmp(v.Name(), "Windows XP SSSS", 15), 0);
    EXPECT_STREQ(v.Name() + 139, " (Build 2600)");
}

TEST(OsVersion, QueriesTheRunningSystem) {
    const CxOsVersion v;
    // Five 32-bit fields and 128 characters: 20 + 128 = 148.
    EXPECT_EQ(v.Info().dwOSVersionInfoSize, 148u);
    EXPECT_NE(std::strstr(v.Name(), " (Build "), nullptr);
}

} // namespace
