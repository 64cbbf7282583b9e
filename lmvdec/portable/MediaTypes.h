// The decoder filter's media types without COM: the input and output type
// tables, the enabled lists chosen by the VideoInput / VideoOutput bits, the
// picture header of a format block, the output type built from an input
// type, the arithmetic of an input/output check, and the picture aspect and
// interlacing read from the sequence header a format block carries.
//
// Natively the format structures are defined here with the platform's field
// names and layout; in the Windows tree they are the platform's own. The
// GUIDs are this module's constants (same values as the platform's
// identifiers), so the portable code links without the platform's libraries.
#pragma once

#include <cstdint>

#include "wintypes.h"

#ifndef _WIN32
struct IUnknown;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];
};

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];
};

constexpr DWORD AMINTERLACE_IsInterlaced = 0x0001;
constexpr DWORD AMINTERLACE_Field1First = 0x0004;
constexpr DWORD AMINTERLACE_FieldPatBothRegular = 0x0020;
constexpr DWORD AMINTERLACE_DisplayModeBobOrWeave = 0x0080;
#endif

static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");
static_assert(sizeof(MPEG1VIDEOINFO) == 104, "MPEG1VIDEOINFO layout");
static_assert(sizeof(MPEG2VIDEOINFO) == 136, "MPEG2VIDEOINFO layout");

// Byte offsets of the sequence-header bytes in the two MPEG format blocks.
constexpr uint32_t kMpeg1SequenceHeaderOffset = 96;
constexpr uint32_t kMpeg2SequenceHeaderOffset = 132;

// Media type identifiers (values of the platform's MEDIATYPE_Video,
// MEDIASUBTYPE_*, FORMAT_*; the FOURCC subtypes of "QM2V" and "PIM2").
extern const GUID kMediaTypeVideo;
extern const GUID kSubtypeMpeg2Video;
extern const GUID kSubtypeMpeg1Payload;
extern const GUID kSubtypeMpeg1Packet;
extern const GUID kSubtypeQM2V;
extern const GUID kSubtypePIM2;
extern const GUID kSubtypeYV12;
extern const GUID kSubtypeYUY2;
extern const GUID kSubtypeUYVY;
extern const GUID kSubtypeRGB565;
extern const GUID kSubtypeRGB555;
extern const GUID kSubtypeRGB24;
extern const GUID kSubtypeRGB32;
extern const GUID kFormatMpeg2Video;
extern const GUID kFormatMpegVideo;
extern const GUID kFormatVideoInfo;
extern const GUID kFormatVideoInfo2;

struct InputTypeRow {
    const GUID* majortype;
    const GUID* subtype;
    const GUID* formattype;
    uint32_t videoInputBit;
};

struct OutputTypeRow {
    const GUID* subtype; // the major type is always video
    const GUID* formattype;
    uint32_t biCompression;
    uint16_t biBitCount;
    uint32_t videoOutputBit;
};

// MPEG-2 (0x1), MPEG-1 payload and packet (0x2), "QM2V" (0x4), "PIM2" (0x8).
constexpr int kInputTypeCount = 5;
extern const InputTypeRow InputTypeTable[kInputTypeCount];
// Offer order: every VIDEOINFOHEADER2 row before every VIDEOINFOHEADER row.
constexpr int kOutputTypeCount = 18;
extern const OutputTypeRow OutputTypeTable[kOutputTypeCount];

// The rows whose bit is set, in table order; returns their number.
int BuildEnabledInputList(uint32_t videoInput, const InputTypeRow* list[kInputTypeCount]);
int BuildEnabledOutputList(uint32_t videoOutput, const OutputTypeRow* list[kOutputTypeCount]);
// First row of the list matching the type's major type, subtype and format
// type exactly; null when none.
const InputTypeRow* FindInputRow(const InputTypeRow* const* list, int count,
                                 const AM_MEDIA_TYPE& type);
const OutputTypeRow* FindOutputRow(const OutputTypeRow* const* list, int count,
                                   const AM_MEDIA_TYPE& type);

// Picture header of the four video format types (masks only for
// BI_BITFIELDS in a block long enough to hold them); all zero for any other
// format, or a block too short for its structure.
VideoBitmapHeader GetBitmapHeader(const AM_MEDIA_TYPE& type);
REFERENCE_TIME GetFrameDuration(const AM_MEDIA_TYPE& type);
RECT GetSourceRect(const AM_MEDIA_TYPE& type);
RECT GetTargetRect(const AM_MEDIA_TYPE& type);

// The sequence-header bytes an MPEG1VIDEOINFO or MPEG2VIDEOINFO block
// carries, clipped to the block; false for other formats or no bytes.
bool GetSequenceHeaderBytes(const AM_MEDIA_TYPE& type, const uint8_t** bytes, uint32_t* length);

// First extension start code (00 00 01 B5) of identifier `id` (high four bits
// of the byte after the code) with at least five bytes from its first zero
// to `end`; null when none.
const uint8_t* FindExtension(const uint8_t* begin, const uint8_t* end, uint8_t id);

// The format checks of an accepted input row: width and height multiples of
// 16, and for MPEG2VIDEOINFO no 4:4:4 sequence extension.
// S_OK or VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CheckInputFormat(const AM_MEDIA_TYPE& type);

// Picture aspect ratio and interlace flags of VIDEOINFOHEADER2 output.
struct PictureShape {
    DWORD aspectX;
    DWORD aspectY;
    DWORD interlaceFlags;
};
// From the sequence header of the input type when it carries one (MPEG-2
// aspect_ratio_information, MPEG-1 pel aspect ratio, progressive_sequence and
// top_field_first); 4:3 with flags 0 otherwise.
PictureShape DerivePictureShape(const AM_MEDIA_TYPE& input);

// An output type as BuildOutputType makes it, with its format block inline.
struct BuiltOutputType {
    GUID majortype;
    GUID subtype;
    GUID formattype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    ULONG cbFormat;
    union {
        VIDEOINFOHEADER vih;
        VIDEOINFOHEADER2 vih2;
        BYTE bytes[124];
    } format;
};
void BuildOutputType(const AM_MEDIA_TYPE& input, const OutputTypeRow& row, BuiltOutputType* out);

// Steps of the input/output check after the output row was found: colour
// masks, then the source and target rectangles against the sizes. The
// reference size is that of `connectedOutput` when it has a format block
// (the output pin is connected), else the proposed output's.
// S_OK or VFW_E_TYPE_NOT_ACCEPTED.
HRESULT CheckTransformFormats(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output,
                              const AM_MEDIA_TYPE* connectedOutput);
