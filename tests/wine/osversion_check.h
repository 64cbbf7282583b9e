// Release naming against the version Wine reports in the running session.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "xlib.h"
#include "xp_osversion.h"

// Holds two library copies of the version record, CxOsVersion's and the one in CxSystemInfo after
// CxLibraryStart, to a direct system call. memcmp also covers the bytes after the service-pack
// string's terminator, hence the memset.
inline void ExpectRunningRelease(const char* name) {
    OSVERSIONINFOA direct;
    std::memset(&direct, 0, sizeof direct);
    direct.dwOSVersionInfoSize = sizeof direct;
    ASSERT_TRUE(GetVersionExA(&direct));

    const CxOsVersion version;
    EXPECT_STREQ(version.Name(), name);
    EXPECT_EQ(std::memcmp(&version.Info(), &direct, sizeof direct), 0);

    ASSERT_EQ(CxLibraryStart(), 0u);
    EXPECT_EQ(std::memcmp(&CxSystemInfo.osVersion, &direct, sizeof direct), 0);
    CxLibraryStop();
}
