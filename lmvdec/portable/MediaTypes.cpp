/*
 * Holds the media types the decoder takes and offers, and reads, checks and builds their format
 * blocks. The two tables are filtered by option bits into lists of row pointers, in which a
 * proposed type is looked up by its GUIDs. BuildOutputType combines a row with the input's size,
 * frame duration and picture shape. The shape comes from the sequence header bytes stored behind
 * the MPEG format structures. The readers return zeros for a block that is too short or of another
 * format, and the checks build on that.
 */
#include "MediaTypes.h"

#include <cstddef>
#include <cstring>

#include "startcode.h"

namespace {

// The code fills the first DWORD of the common FOURCC GUID: YUY2 gives
// 32595559-0000-0010-8000-00AA00389B71.
constexpr GUID MakeFourccGuid(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// Serves the MPEG-1 packet and payload subtypes as well as the RGB ones; they differ only in the
// first DWORD.
constexpr GUID MakeRgbGuid(DWORD first) {
    return GUID{first, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
// The first character lands in the lowest byte. Going through BYTE keeps a negative char from
// setting the bits above it.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<BYTE>(a)) |
           (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
           (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) |
           (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

// Compares the three GUIDs only; sizes and the format block are left to the check functions.
bool SameType(const GUID& major, const GUID& sub, const GUID& format, const AM_MEDIA_TYPE& type) {
    return type.majortype == major && type.subtype == sub && type.formattype == format;
}

bool IsVideoFormat(const AM_MEDIA_TYPE& type) {
    return type.formattype == kFormatVideoInfo || type.formattype == kFormatVideoInfo2 ||
           type.formattype == kFormatMpegVideo || type.formattype == kFormatMpeg2Video;
}

// Minimum block length that holds the structure of the format type up to its
// bitmap header.
uint32_t HeaderBlockLength(const GUID& format) {
    if (format == kFormatVideoInfo || format == kFormatMpegVideo)
        return sizeof(VIDEOINFOHEADER);
    if (format == kFormatVideoInfo2 || format == kFormatMpeg2Video)
        return sizeof(VIDEOINFOHEADER2);
    return 0;
}

// The prefix every video format block shares: the fields of VIDEOINFOHEADER
// before its bitmap header (VIDEOINFOHEADER2 begins the same way).
bool ReadPrefix(const AM_MEDIA_TYPE& type, VIDEOINFOHEADER* prefix) {
    // Cleared before the test, so that callers which ignore the result get a duration of 0 and
    // empty rectangles.
    memset(prefix, 0, sizeof *prefix);
    if (!IsVideoFormat(type) || !type.pbFormat ||
        type.cbFormat < offsetof(VIDEOINFOHEADER, bmiHeader))
        return false;
    memcpy(prefix, type.pbFormat, offsetof(VIDEOINFOHEADER, bmiHeader));
    return true;
}

// Copies the bytes because the address inside a format block need not be aligned for a DWORD.
uint32_t ReadDword(const BYTE* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// A zero or negative extent in either direction counts as empty, so an all-zero rectangle means
// that none was given.
bool IsEmptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

uint32_t Gcd(uint32_t a, uint32_t b) {
    while (b) {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Both terms must fit 32 bits and must not both be zero, or the division fails; the callers rule
// out zero sizes first. 720 by 576 gives 5:4.
PictureShape Reduced(uint64_t x, uint64_t y, DWORD flags) {
    uint32_t g = Gcd(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    return PictureShape{static_cast<DWORD>(x / g), static_cast<DWORD>(y / g), flags};
}

// MulDiv rounding (half away from zero); 0 for a zero divisor, 0xFFFFFFFF
// (MulDiv's -1) when the result leaves the 32-bit range.
DWORD BitRate(uint32_t sizeImage, REFERENCE_TIME avgTimePerFrame) {
    const int32_t divisor =
        static_cast<int32_t>(static_cast<uint32_t>(avgTimePerFrame & 0xFFFFFFFF));
    if (divisor == 0)
        return 0;
    // Bytes x 8 bits x 10,000,000 units of 100 ns per second. 829,440 bytes every 400,000 units
    // give 165,888,000 bits per second. The product of a 32-bit size stays well inside 64 bits.
    const int64_t product = static_cast<int64_t>(sizeImage) * 80000000;
    const int64_t d = divisor < 0 ? -static_cast<int64_t>(divisor) : divisor;
    // Adding half the divisor to the magnitude rounds half away from zero; the sign is put back
    // afterwards.
    int64_t q = (product + d / 2) / d;
    if (divisor < 0)
        q = -q;
    if (q > 0x7FFFFFFF || q < -0x7FFFFFFFLL - 1)
        return 0xFFFFFFFFu;
    return static_cast<DWORD>(static_cast<int32_t>(q));
}

// Picture width:height over pel height:width from 11172-2's
// pel_aspect_ratio table, in units of 1/10000 (codes 1..14).
constexpr uint32_t kPelAspect[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                     9157, 9815,  10255, 10695, 10950, 11575, 12015};

} // namespace

const GUID kMediaTypeVideo = MakeFourccGuid(Fourcc('v', 'i', 'd', 's'));
const GUID kSubtypeMpeg2Video = {
    0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID kSubtypeMpeg1Packet = MakeRgbGuid(0xE436EB80);
const GUID kSubtypeMpeg1Payload = MakeRgbGuid(0xE436EB81);
const GUID kSubtypeQM2V = MakeFourccGuid(Fourcc('Q', 'M', '2', 'V'));
const GUID kSubtypePIM2 = MakeFourccGuid(Fourcc('P', 'I', 'M', '2'));
const GUID kSubtypeYV12 = MakeFourccGuid(Fourcc('Y', 'V', '1', '2'));
const GUID kSubtypeYUY2 = MakeFourccGuid(Fourcc('Y', 'U', 'Y', '2'));
const GUID kSubtypeUYVY = MakeFourccGuid(Fourcc('U', 'Y', 'V', 'Y'));
const GUID kSubtypeRGB565 = MakeRgbGuid(0xE436EB7B);
const GUID kSubtypeRGB555 = MakeRgbGuid(0xE436EB7C);
const GUID kSubtypeRGB24 = MakeRgbGuid(0xE436EB7D);
const GUID kSubtypeRGB32 = MakeRgbGuid(0xE436EB7E);
const GUID kFormatMpeg2Video = {
    0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
const GUID kFormatMpegVideo = {
    0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID kFormatVideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
const GUID kFormatVideoInfo2 = {
    0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// Both MPEG-1 subtypes share bit 0x2, so they are enabled or left out together.
const InputTypeRow InputTypeTable[kInputTypeCount] = {
    {&kMediaTypeVideo, &kSubtypeMpeg2Video, &kFormatMpeg2Video, 0x1},
    {&kMediaTypeVideo, &kSubtypeMpeg1Payload, &kFormatMpegVideo, 0x2},
    {&kMediaTypeVideo, &kSubtypeMpeg1Packet, &kFormatMpegVideo, 0x2},
    {&kMediaTypeVideo, &kSubtypeQM2V, &kFormatVideoInfo, 0x4},
    {&kMediaTypeVideo, &kSubtypePIM2, &kFormatVideoInfo, 0x8},
};

// The order here is the order of the enabled list, with the VIDEOINFOHEADER2 rows ahead of the
// VIDEOINFOHEADER ones. RGB555 and RGB32 have two rows per format under one bit, without and with
// masks, so a single bit can add two entries.
const OutputTypeRow OutputTypeTable[kOutputTypeCount] = {
    {&kSubtypeYV12, &kFormatVideoInfo2, Fourcc('Y', 'V', '1', '2'), 12, 0x8000},
    {&kSubtypeYUY2, &kFormatVideoInfo2, Fourcc('Y', 'U', 'Y', '2'), 16, 0x0800},
    {&kSubtypeUYVY, &kFormatVideoInfo2, Fourcc('U', 'Y', 'V', 'Y'), 16, 0x2000},
    {&kSubtypeRGB565, &kFormatVideoInfo2, BI_BITFIELDS, 16, 0x0020},
    {&kSubtypeRGB555, &kFormatVideoInfo2, BI_RGB, 16, 0x0080},
    {&kSubtypeRGB555, &kFormatVideoInfo2, BI_BITFIELDS, 16, 0x0080},
    {&kSubtypeRGB24, &kFormatVideoInfo2, BI_RGB, 24, 0x0008},
    {&kSubtypeRGB32, &kFormatVideoInfo2, BI_RGB, 32, 0x0002},
    {&kSubtypeRGB32, &kFormatVideoInfo2, BI_BITFIELDS, 32, 0x0002},
    {&kSubtypeYV12, &kFormatVideoInfo, Fourcc('Y', 'V', '1', '2'), 12, 0x4000},
    {&kSubtypeYUY2, &kFormatVideoInfo, Fourcc('Y', 'U', 'Y', '2'), 16, 0x0400},
    {&kSubtypeUYVY, &kFormatVideoInfo, Fourcc('U', 'Y', 'V', 'Y'), 16, 0x1000},
    {&kSubtypeRGB565, &kFormatVideoInfo, BI_BITFIELDS, 16, 0x0010},
    {&kSubtypeRGB555, &kFormatVideoInfo, BI_RGB, 16, 0x0040},
    {&kSubtypeRGB555, &kFormatVideoInfo, BI_BITFIELDS, 16, 0x0040},
    {&kSubtypeRGB24, &kFormatVideoInfo, BI_RGB, 24, 0x0004},
    {&kSubtypeRGB32, &kFormatVideoInfo, BI_RGB, 32, 0x0001},
    {&kSubtypeRGB32, &kFormatVideoInfo, BI_BITFIELDS, 32, 0x0001},
};

// Returns the number of entries written; those after it are left untouched. The entries point into
// the static table and need no release.
int BuildEnabledInputList(uint32_t videoInput, const InputTypeRow* list[kInputTypeCount]) {
    int n = 0;
    for (const InputTypeRow& row : InputTypeTable)
        if (videoInput & row.videoInputBit)
            list[n++] = &row;
    return n;
}

int BuildEnabledOutputList(uint32_t videoOutput, const OutputTypeRow* list[kOutputTypeCount]) {
    int n = 0;
    for (const OutputTypeRow& row : OutputTypeTable)
        if (videoOutput & row.videoOutputBit)
            list[n++] = &row;
    return n;
}

const InputTypeRow* FindInputRow(const InputTypeRow* const* list, int count,
                                 const AM_MEDIA_TYPE& type) {
    for (int i = 0; i < count; ++i)
        if (SameType(*list[i]->majortype, *list[i]->subtype, *list[i]->formattype, type))
            return list[i];
    return nullptr;
}

// Rows that differ only in compression have the same GUIDs, and the first one in the list is
// returned. The compression of a proposed type must therefore be read from its bitmap header, not
// from the row.
const OutputTypeRow* FindOutputRow(const OutputTypeRow* const* list, int count,
                                   const AM_MEDIA_TYPE& type) {
    for (int i = 0; i < count; ++i)
        if (SameType(kMediaTypeVideo, *list[i]->subtype, *list[i]->formattype, type))
            return list[i];
    return nullptr;
}

// An all-zero header stands for a block that is missing, too short or of another format; there is
// no separate error result.
VideoBitmapHeader GetBitmapHeader(const AM_MEDIA_TYPE& type) {
    VideoBitmapHeader header;
    memset(&header, 0, sizeof header);
    const uint32_t length = HeaderBlockLength(type.formattype);
    if (length == 0 || !type.pbFormat || type.cbFormat < length)
        return header;
    // The bitmap header is the last member of both structures, so it starts its own size before
    // their end.
    const uint32_t at = length - sizeof(BITMAPINFOHEADER);
    memcpy(&header.bmi, type.pbFormat + at, sizeof header.bmi);
    const bool plain = type.formattype == kFormatVideoInfo || type.formattype == kFormatVideoInfo2;
    // Masks are read only for the plain formats, as the MPEG structures continue with other fields
    // at this place. With fewer than 12 bytes left the masks stay zero, which
    // CheckTransformFormats refuses for BI_BITFIELDS.
    if (plain && header.bmi.biCompression == BI_BITFIELDS && type.cbFormat >= length + 12)
        memcpy(header.masks, type.pbFormat + length, sizeof header.masks);
    return header;
}

REFERENCE_TIME GetFrameDuration(const AM_MEDIA_TYPE& type) {
    VIDEOINFOHEADER prefix;
    ReadPrefix(type, &prefix);
    return prefix.AvgTimePerFrame;
}

RECT GetSourceRect(const AM_MEDIA_TYPE& type) {
    VIDEOINFOHEADER prefix;
    ReadPrefix(type, &prefix);
    return prefix.rcSource;
}

RECT GetTargetRect(const AM_MEDIA_TYPE& type) {
    VIDEOINFOHEADER prefix;
    ReadPrefix(type, &prefix);
    return prefix.rcTarget;
}

// On success the pointer leads into the type's own format block, so it must not be used after that
// block is released or replaced. On failure it is null and the length 0.
bool GetSequenceHeaderBytes(const AM_MEDIA_TYPE& type, const uint8_t** bytes, uint32_t* length) {
    *bytes = nullptr;
    *length = 0;
    uint32_t at;
    if (type.formattype == kFormatMpegVideo)
        at = kMpeg1SequenceHeaderOffset;
    else if (type.formattype == kFormatMpeg2Video)
        at = kMpeg2SequenceHeaderOffset;
    else
        return false;
    // At least one header byte must be present. As the length field lies before the bytes, this
    // also puts that field inside the block.
    if (!type.pbFormat || type.cbFormat <= at)
        return false;
    // cbSequenceHeader is the DWORD just before the bytes in MPEG1VIDEOINFO;
    // in MPEG2VIDEOINFO it follows dwStartTimeCode, before profile, level, flags.
    const uint32_t countAt =
        type.formattype == kFormatMpegVideo ? at - 4 : sizeof(VIDEOINFOHEADER2) + 4;
    uint32_t count = ReadDword(type.pbFormat + countAt);
    const uint32_t room = type.cbFormat - at;
    // The stored count is not taken beyond the block: a count of 50 with 20 bytes left becomes 20.
    if (count > room)
        count = room;
    if (count == 0)
        return false;
    *bytes = type.pbFormat + at;
    *length = count;
    return true;
}

// The id is the upper half of the byte after the start code, 1 for a sequence extension and 8 for
// a picture coding extension. Returns the first match, pointing at its start code prefix.
const uint8_t* FindExtension(const uint8_t* begin, const uint8_t* end, uint8_t id) {
    // Resuming three bytes on steps past the prefix just found, which would otherwise be found
    // again.
    for (const uint8_t* p = FindStartCodeOf(begin, end, 0xB5); p;
         p = FindStartCodeOf(p + 3, end, 0xB5)) {
        // The fifth byte holds the id and must lie before the end; callers check the length again
        // for the later bytes they read.
        if (end - p >= 5 && (p[4] >> 4) == id)
            return p;
    }
    return nullptr;
}

HRESULT CheckInputFormat(const AM_MEDIA_TYPE& type) {
    const VideoBitmapHeader header = GetBitmapHeader(type);
    // Sizes must be whole 16 x 16 macroblocks. The remainder test also works for a negative
    // height: -480 passes, -360 does not.
    if (header.bmi.biWidth % 16 != 0 || header.bmi.biHeight % 16 != 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (type.formattype == kFormatMpeg2Video) {
        const uint8_t* bytes;
        uint32_t length;
        if (GetSequenceHeaderBytes(type, &bytes, &length)) {
            // Value 3 is 4:4:4, the one format refused. A type without sequence bytes, or whose
            // extension is absent or cut short, is accepted.
            const uint8_t* ext = FindExtension(bytes, bytes + length, 1);
            // chroma_format is bits 2..1 of the sixth byte: it must be inside the bytes.
            if (ext && bytes + length - ext >= 6 && ((ext[5] >> 1) & 3) == 3)
                return VFW_E_TYPE_NOT_ACCEPTED;
        }
    }
    return S_OK;
}

// Yields the aspect ratio and interlace flags for VIDEOINFOHEADER2. Without usable sequence header
// bytes the answer is 4:3 with no flags.
PictureShape DerivePictureShape(const AM_MEDIA_TYPE& input) {
    const PictureShape fallback{4, 3, 0};
    const uint8_t* bytes;
    uint32_t length;
    if (!GetSequenceHeaderBytes(input, &bytes, &length))
        return fallback;
    const uint8_t* end = bytes + length;
    const uint8_t* seq = FindStartCodeOf(bytes, end, 0xB3);
    // Eight bytes reach from the start code to the aspect code, the last field read from this
    // header.
    if (!seq || end - seq < 8)
        return fallback;
    // The sizes are 12 bits each and share the sixth byte. Bytes 2D 02 40 give a width of 0x2D0 =
    // 720 and a height of 0x240 = 576.
    uint32_t width = (static_cast<uint32_t>(seq[4]) << 4) | (seq[5] >> 4);
    uint32_t height = (static_cast<uint32_t>(seq[5] & 0x0F) << 8) | seq[6];
    const uint32_t aspect = seq[7] >> 4;

    const uint8_t* ext = FindExtension(seq + 4, end, 1);
    // Without a full sequence extension the aspect code is read by the MPEG-1 table, where it
    // describes the pel rather than the picture.
    if (!ext || end - ext < 7) {
        // MPEG-1: the picture's width over its height times the pel's height:width.
        if (aspect == 0 || aspect >= 15 || width == 0 || height == 0)
            return fallback;
        // The factor 10,000 matches the table's unit. 352 x 288 with code 8 gives 3,520,000 :
        // 2,637,216, reduced by 32 to 110,000 : 82,413, about 1.33.
        return Reduced(static_cast<uint64_t>(width) * 10000,
                       static_cast<uint64_t>(height) * kPelAspect[aspect], 0);
    }

    // The extension carries two more high bits for each size, making 14. The width's pair is split
    // across two bytes, which is why it is put together first.
    width |= (((ext[5] & 1u) << 1) | (ext[6] >> 7)) << 12;
    height |= ((ext[6] >> 5) & 3u) << 12;
    DWORD flags = 0;
    const bool progressiveSequence = (ext[5] >> 3) & 1;
    // Only a sequence not marked progressive gets interlace flags; they are then returned with
    // every aspect result below.
    if (!progressiveSequence) {
        // Field order from a picture coding extension when the bytes carry
        // one: top_field_first of a frame picture, the field a field
        // picture codes (its top_field_first is always 0); top field first
        // otherwise.
        bool topFirst = true;
        const uint8_t* coding = FindExtension(ext + 3, end, 8);
        if (coding && end - coding >= 8) {
            const uint32_t structure = coding[6] & 3u;
            // Structure 1 is a top field and 2 a bottom field, which settle the order by
            // themselves. A frame picture, 3, goes by the top bit of the next byte: 0x80 is top
            // first, 0x00 bottom first.
            topFirst = structure == 1 || (structure != 2 && (coding[7] >> 7) != 0);
        }
        flags = AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
                AMINTERLACE_DisplayModeBobOrWeave | (topFirst ? AMINTERLACE_Field1First : 0);
    }
    // In MPEG-2 code 1 means square pels, so the ratio is that of the picture size; codes 2 to 4
    // name the display ratio whatever the size. Other codes fall back to 4:3 but keep the flags.
    switch (aspect) {
    case 1:
        if (width == 0 || height == 0)
            return PictureShape{4, 3, flags};
        return Reduced(width, height, flags);
    case 2:
        return PictureShape{4, 3, flags};
    case 3:
        return PictureShape{16, 9, flags};
    case 4:
        return PictureShape{221, 100, flags};
    default:
        return PictureShape{4, 3, flags};
    }
}

// Takes the size, frame duration and shape from the input, and the pixel format and structure from
// the row. The block lies inside the result itself, so nothing is allocated here.
void BuildOutputType(const AM_MEDIA_TYPE& input, const OutputTypeRow& row, BuiltOutputType* out) {
    memset(out, 0, sizeof *out);
    out->majortype = kMediaTypeVideo;
    out->subtype = *row.subtype;
    out->formattype = *row.formattype;
    out->bFixedSizeSamples = 1;
    out->bTemporalCompression = 0;

    const VideoBitmapHeader in = GetBitmapHeader(input);
    const bool masks = row.biCompression == BI_BITFIELDS;
    const bool v2 = *row.formattype == kFormatVideoInfo2;
    // The three masks are counted in the length, behind the structure: 112 + 12 = 124 bytes for
    // VIDEOINFOHEADER2.
    out->cbFormat = (v2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER)) + (masks ? 12 : 0);

    BITMAPINFOHEADER bmi;
    memset(&bmi, 0, sizeof bmi);
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = in.bmi.biWidth;
    bmi.biHeight = in.bmi.biHeight;
    bmi.biPlanes = 1;
    bmi.biBitCount = row.biBitCount;
    bmi.biCompression = row.biCompression;
    const int64_t stride = (static_cast<int64_t>(bmi.biWidth) * row.biBitCount + 31) / 32 * 4;
    // A negative height marks a top-down picture; the image size needs its magnitude.
    const int64_t lines = bmi.biHeight < 0 ? -static_cast<int64_t>(bmi.biHeight) : bmi.biHeight;
    bmi.biSizeImage = static_cast<DWORD>(stride * lines);

    VIDEOINFOHEADER prefix;
    memset(&prefix, 0, sizeof prefix);
    prefix.rcSource = RECT{0, 0, bmi.biWidth, bmi.biHeight};
    // An empty target stands for the whole picture, which CheckTransformFormats accepts when the
    // output has the input's size.
    prefix.rcTarget = RECT{0, 0, 0, 0};
    prefix.AvgTimePerFrame = GetFrameDuration(input);
    prefix.dwBitErrorRate = 0;
    prefix.dwBitRate = BitRate(bmi.biSizeImage, prefix.AvgTimePerFrame);

    DWORD maskValues[3] = {0, 0, 0};
    if (masks) {
        // The subtype has to decide between the 16-bit layouts, since both RGB555 and RGB565 rows
        // use BI_BITFIELDS.
        if (row.biBitCount == 16 && *row.subtype == kSubtypeRGB555) {
            maskValues[0] = 0x7C00, maskValues[1] = 0x03E0, maskValues[2] = 0x001F;
        } else if (row.biBitCount == 16) {
            maskValues[0] = 0xF800, maskValues[1] = 0x07E0, maskValues[2] = 0x001F;
        } else {
            maskValues[0] = 0xFF0000, maskValues[1] = 0x00FF00, maskValues[2] = 0x0000FF;
        }
    }

    if (v2) {
        VIDEOINFOHEADER2& vih2 = out->format.vih2;
        // Only the fields before the bitmap header lie at the same offsets in both structures.
        // VIDEOINFOHEADER2 puts its interlace and aspect fields next, so the bitmap header is
        // assigned separately.
        memcpy(&vih2, &prefix, offsetof(VIDEOINFOHEADER, bmiHeader));
        const PictureShape shape = DerivePictureShape(input);
        vih2.dwInterlaceFlags = shape.interlaceFlags;
        vih2.dwCopyProtectFlags = 0;
        vih2.dwPictAspectRatioX = shape.aspectX;
        vih2.dwPictAspectRatioY = shape.aspectY;
        vih2.dwControlFlags = 0;
        vih2.dwReserved2 = 0;
        vih2.bmiHeader = bmi;
    } else {
        out->format.vih = prefix;
        out->format.vih.bmiHeader = bmi;
    }
    // The last 12 bytes of the block directly follow the bitmap header, where GetBitmapHeader
    // looks for them.
    if (masks)
        memcpy(out->format.bytes + out->cbFormat - 12, maskValues, sizeof maskValues);
    out->lSampleSize = bmi.biSizeImage;
}

// Accepts a pair only when the picture is written unscaled and uncropped. The output may still be
// a larger surface that holds it at an offset.
HRESULT CheckTransformFormats(const AM_MEDIA_TYPE& input, const AM_MEDIA_TYPE& output,
                              const AM_MEDIA_TYPE* connectedOutput) {
    const VideoBitmapHeader out = GetBitmapHeader(output);
    if (out.bmi.biCompression == BI_BITFIELDS) {
        const DWORD* m = out.masks;
        // Stays false for bit counts other than 16 and 32, so masks with any other depth are
        // refused.
        bool ok = false;
        if (out.bmi.biBitCount == 16)
            ok = (m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F) ||
                 (m[0] == 0xF800 && m[1] == 0x07E0 && m[2] == 0x001F);
        else if (out.bmi.biBitCount == 32)
            ok = m[0] == 0xFF0000 && m[1] == 0x00FF00 && m[2] == 0x0000FF;
        if (!ok)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }

    // Once an output type is connected, the source rectangle is measured against its bitmap, not
    // the proposed one. With 720 x 480 connected, a proposal 1,024 wide passes when its source and
    // target are both 0, 0, 720, 480.
    VideoBitmapHeader reference = out;
    if (connectedOutput && connectedOutput->pbFormat && connectedOutput->cbFormat)
        reference = GetBitmapHeader(*connectedOutput);
    const RECT source = GetSourceRect(output);
    if (!IsEmptyRect(source) &&
        !(source.left == 0 && source.top == 0 && source.right == reference.bmi.biWidth &&
          source.bottom == reference.bmi.biHeight))
        return VFW_E_TYPE_NOT_ACCEPTED;

    const VideoBitmapHeader in = GetBitmapHeader(input);
    const RECT target = GetTargetRect(output);
    // Without a target the whole bitmap is written, so both sizes must agree. Heights compare by
    // magnitude: an output of -480 fits an input of 480.
    if (IsEmptyRect(target)) {
        const int64_t outHeight =
            out.bmi.biHeight < 0 ? -static_cast<int64_t>(out.bmi.biHeight) : out.bmi.biHeight;
        const int64_t inHeight =
            in.bmi.biHeight < 0 ? -static_cast<int64_t>(in.bmi.biHeight) : in.bmi.biHeight;
        if (out.bmi.biWidth != in.bmi.biWidth || outHeight != inHeight)
            return VFW_E_TYPE_NOT_ACCEPTED;
    } else if (target.right - target.left != in.bmi.biWidth ||
               target.bottom - target.top != in.bmi.biHeight) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}
