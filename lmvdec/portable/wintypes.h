// The few Windows and DirectShow types and result codes that the portable
// filter logic (queue, decode context, decompressor, media-type tables)
// shares with the filter. In the Windows tree they are the platform's own;
// natively they are defined here with the same names, sizes and values, so
// the same code builds and is tested in both trees.
#pragma once

#ifdef _WIN32

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <dshow.h>
#include <windows.h>
// dvdmedia.h needs dshow.h before it.
#include <dvdmedia.h>

#else // native

#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
// 64-bit members sit on 8-byte boundaries in Windows structures, also where
// the host ABI aligns int64_t to 4 bytes (i386 Linux).
typedef int64_t LONGLONG __attribute__((aligned(8)));
typedef int64_t REFERENCE_TIME __attribute__((aligned(8)));

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
using CLSID = GUID;
using IID = GUID;

struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

// The quality message a renderer sends upstream.
enum QualityMessageType { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    LONG Proportion;
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

#define MAKEFOURCC(a, b, c, d)                                                                     \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |  \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |                                            \
     (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_BITFIELDS = 3;

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = static_cast<HRESULT>(0x8004022Bu);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = static_cast<HRESULT>(0x00040103u);

#endif // _WIN32

// The picture header of a media type as the filter reads it from any of its
// format blocks: the bitmap header and, for BI_BITFIELDS, the three colour
// masks (red, green, blue); all zero where the block has none.
struct VideoBitmapHeader {
    BITMAPINFOHEADER bmi;
    DWORD masks[3];
};
