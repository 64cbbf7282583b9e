// Platform headers and the identifiers, structures and helpers mingw-w64's
// DirectShow headers lack. Every file of this library (and of the filters
// built on it) includes this header instead of dshow.h directly.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>
// dvdmedia.h needs dshow.h before it.
#include <dvdmedia.h>
#include <ocidl.h>
#include <olectl.h>

// In libstrmiids.a but declared by no header.
EXTERN_C const CLSID CLSID_NullRenderer;
EXTERN_C const CLSID CLSID_SampleGrabber;

// The second overlay mixer: {A0025E90-E45B-11D1-ABE9-00A0C905F375}.
static const CLSID CLSID_OverlayMixer2 = {
    0xA0025E90, 0xE45B, 0x11D1, {0xAB, 0xE9, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};

// FOURCC subtype {xxxxxxxx-0000-0010-8000-00AA00389B71}.
inline GUID FourccSubtype(DWORD fourcc) {
    GUID g = {fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return g;
}

#ifndef SIZE_PREHEADER
#define SIZE_PREHEADER (FIELD_OFFSET(VIDEOINFOHEADER, bmiHeader))
#endif
#ifndef SIZE_MPEG1VIDEOINFO
#define SIZE_MPEG1VIDEOINFO(pv) (FIELD_OFFSET(MPEG1VIDEOINFO, bSequenceHeader[0]) + (pv)->cbSequenceHeader)
#endif
#ifndef SIZE_MPEG2VIDEOINFO
#define SIZE_MPEG2VIDEOINFO(pv) (FIELD_OFFSET(MPEG2VIDEOINFO, dwSequenceHeader[0]) + (pv)->cbSequenceHeader)
#endif
#ifndef MPEG2_SEQUENCE_INFO
#define MPEG2_SEQUENCE_INFO(pv) (reinterpret_cast<BYTE*>((pv)->dwSequenceHeader))
#endif

