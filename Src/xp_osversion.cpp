/*
 * Classifies a Windows version record by platform, major and minor number and build, and formats a
 * readable name from it once, at construction. Both constructors fill the record first and then
 * call MakeName, which runs the same predicates that callers can use later. The predicates read
 * only the stored record, so no further system query is made.
 */
#include "xp_osversion.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

CxOsVersion::CxOsVersion() {
    std::memset(&info, 0, sizeof info);
    // The Windows version query expects the record to state its own size before the call, so this
    // follows the memset and precedes the query.
    info.dwOSVersionInfoSize = sizeof info;
    if (!CxPlatformGetVersion(&info))
        CX_THROW(kCxWin32Error, CxPlatformLastError());
    MakeName();
}

CxOsVersion::CxOsVersion(const CxOsVersionInfo& record) : info(record) {
    MakeName();
}

CxOsVersion::~CxOsVersion() {}

bool CxOsVersion::IsWin9x() const {
    return info.dwPlatformId == 1;
}
bool CxOsVersion::IsWinNT() const {
    return info.dwPlatformId == 2;
}

bool CxOsVersion::IsWin95() const {
    return IsWin9x() && info.dwMajorVersion == 4 && info.dwMinorVersion < 10;
}

bool CxOsVersion::IsWin95Osr2() const {
    // Goes through BuildNumber because the raw field on 9x also carries the version in its high
    // word, which would make every build pass this comparison.
    return IsWin95() && BuildNumber() >= 1111;
}

bool CxOsVersion::IsWin98() const {
    return IsWin9x() && info.dwMajorVersion == 4 && info.dwMinorVersion == 10;
}

bool CxOsVersion::IsWin98Se() const {
    return IsWin98() && BuildNumber() == 2222;
}

bool CxOsVersion::IsWinMe() const {
    return IsWin9x() && info.dwMajorVersion == 4 && info.dwMinorVersion == 90;
}

bool CxOsVersion::IsWinNT4() const {
    return IsWinNT() && info.dwMajorVersion == 4 && info.dwMinorVersion == 0;
}

bool CxOsVersion::IsWin2000() const {
    return IsWinNT() && info.dwMajorVersion == 5 && info.dwMinorVersion == 0;
}

bool CxOsVersion::IsWinXP() const {
    return IsWinNT() && info.dwMajorVersion == 5 && info.dwMinorVersion == 1;
}

uint32_t CxOsVersion::BuildNumber() const {
    // For example, a 9x field of 0x040A08AE yields 0x08AE, which is 2222, the build IsWin98Se
    // looks for.
    return IsWin9x() ? (info.dwBuildNumber & 0xFFFF) : info.dwBuildNumber;
}

void CxOsVersion::MakeName() {
    // Narrow cases come before the wider ones that include them: IsWin95 also holds for OSR 2.x
    // and IsWin98 for SE, so the reverse order would hide both. Versions without a predicate, such
    // as NT 6.0, get the last text.
    const char* release = IsWin95Osr2() ? "Windows 95 OSR 2.x"
                          : IsWin95()   ? "Windows 95"
                          : IsWin98Se() ? "Windows 98 SE"
                          : IsWin98()   ? "Windows 98"
                          : IsWinMe()   ? "Windows Millennium"
                          : IsWinNT4()  ? "Windows NT4"
                          : IsWin2000() ? "Windows 2000"
                          : IsWinXP()   ? "Windows XP"
                                        : "Unknown operating system";
    // One byte longer than the field, so a text that fills it completely still gets a terminator
    // before %s reads it.
    char servicePack[sizeof info.szCSDVersion + 1];
    std::memcpy(servicePack, info.szCSDVersion, sizeof info.szCSDVersion);
    servicePack[sizeof info.szCSDVersion] = 0;
    std::snprintf(name, sizeof name, "%s %s (Build %lu)", release, servicePack,
                  static_cast<unsigned long>(BuildNumber()));
}
