// Names the running Windows release from its version record.
#pragma once

#include <cstdint>

#include "xlib.h"

class CxOsVersion {
public:
    // Queries the system; a refused query throws 0x1D0004 with the last error.
    CxOsVersion();
    // Names the given record (its service-pack text need not be terminated).
    explicit CxOsVersion(const CxOsVersionInfo& info);
    virtual ~CxOsVersion();

    bool IsWin9x() const;     // platform identifier 1
    bool IsWinNT() const;     // platform identifier 2
    bool IsWin95() const;     // 9x, 4.0 to 4.9
    bool IsWin95Osr2() const; // Windows 95, build at least 1111
    bool IsWin98() const;     // 9x, 4.10
    bool IsWin98Se() const;   // Windows 98, build 2222
    bool IsWinMe() const;     // 9x, 4.90
    bool IsWinNT4() const;    // NT, 4.0
    bool IsWin2000() const;   // NT, 5.0
    bool IsWinXP() const;     // NT, 5.1
    // On 9x the low 16 bits of the build field, on NT the whole field.
    uint32_t BuildNumber() const;
    // "<release> <service pack> (Build <n>)", at most 255 characters.
    const char* Name() const { return name; }
    const CxOsVersionInfo& Info() const { return info; }

private:
    void MakeName();

    CxOsVersionInfo info;
    char name[256];
};
