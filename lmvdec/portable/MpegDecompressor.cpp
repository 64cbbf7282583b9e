/*
 * Turns compressed pictures into pixels in a caller's buffer, answering like a codec driver with
 * result codes. Begin must succeed before Decompress does any work; it checks the format pair
 * through Query, then builds the engine and the converters. Decompress feeds the engine, keeps the
 * picture it releases, and runs the converter that matches the picture's chroma format. Decoding
 * and output can be asked for separately, so the kept picture carries state from one call to the
 * next. Each later output header must map to the format the converters were built for.
 */
#include "MpegDecompressor.h"

#include "mviddec.h"

namespace {

constexpr DWORD kYv12 = MAKEFOURCC('Y', 'V', '1', '2');
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kUyvy = MAKEFOURCC('U', 'Y', 'V', 'Y');

// Order matters: the index here is also the index into converters, and Decompress maps
// chroma_format 1, 2, 3 to 0, 1, 2.
const uint32_t kSourceFormats[3] = {CF_YUV420, CF_YUV422, CF_YUV444};

int32_t Magnitude(LONG v) {
    return v < 0 ? -v : v;
}

} // namespace

MpegDecompressor::MpegDecompressor()
    : engine(nullptr), params(), converters{nullptr, nullptr, nullptr}, converterFormat(CF_UNKNOWN),
      destinationOffset(0), begun(false), picture() {}

MpegDecompressor::~MpegDecompressor() {
    End();
}

// Result codes depend on the order of the tests: the input is judged first, then the output's
// header size, dimensions, planes, depth and colour counts. A null output means that only the
// input is being asked about.
int32_t MpegDecompressor::Query(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) const {
    if (!in || in->biSize < 40 || in->biCompression != kQm2vFourcc || in->biWidth <= 0 ||
        in->biWidth > kMaxPictureWidth || in->biHeight <= 0 || in->biHeight > kMaxPictureHeight ||
        in->biWidth % 16 != 0 || in->biHeight % 16 != 0 || in->biPlanes != 1 ||
        in->biBitCount != 24 || in->biClrUsed != 0 || in->biClrImportant != 0)
        return kDecompressBadFormat;
    if (!out)
        return kDecompressOk;
    if (out->biSize != 40)
        return kDecompressBadSize;
    // Output height may be negative, since its sign only gives the row order, so sizes are
    // compared without it. The input height has already been required to be positive.
    if (out->biWidth < in->biWidth || Magnitude(out->biHeight) < Magnitude(in->biHeight))
        return kDecompressBadImageSize;
    if (out->biPlanes != 1)
        return kDecompressBadFormat;
    const WORD bits = out->biBitCount;
    switch (out->biCompression) {
    case BI_RGB:
        if (bits != 16 && bits != 24 && bits != 32)
            return kDecompressBadBitDepth;
        break;
    case BI_BITFIELDS:
        if (bits != 16 && bits != 32)
            return kDecompressBadBitDepth;
        break;
    case kYv12:
        if (bits != 12)
            return kDecompressBadBitDepth;
        break;
    case kYuy2:
    case kUyvy:
        if (bits != 16)
            return kDecompressBadBitDepth;
        break;
    default:
        return kDecompressBadFormat;
    }
    if (out->biClrUsed != 0 || out->biClrImportant != 0)
        return kDecompressBadFormat;
    return kDecompressOk;
}

// At 16 bits the compression value alone separates 555 (BI_RGB) from 565 (BI_BITFIELDS).
ColorFormat MpegDecompressor::DestinationFormat(const BITMAPINFOHEADER& out) {
    const WORD bits = out.biBitCount;
    switch (out.biCompression) {
    case BI_RGB:
        return bits == 16 ? CF_RGB555 : bits == 24 ? CF_RGB24 : bits == 32 ? CF_RGB32 : CF_UNKNOWN;
    case BI_BITFIELDS:
        return bits == 16 ? CF_RGB565 : bits == 32 ? CF_RGB32 : CF_UNKNOWN;
    case kYuy2:
        return bits == 16 ? CF_YUY2 : CF_UNKNOWN;
    case kUyvy:
        return bits == 16 ? CF_UYVY : CF_UNKNOWN;
    case kYv12:
        return bits == 12 ? CF_YV12 : CF_UNKNOWN;
    default:
        return CF_UNKNOWN;
    }
}

uint32_t MpegDecompressor::BytesPerPixel(const BITMAPINFOHEADER& header) {
    switch (uint32_t(header.biBitCount) * header.biPlanes) {
    case 8:
    // Twelve bits count as one byte because offsets and strides for YV12 are measured in its luma
    // plane; PictureFitsOutput adds the chroma separately.
    case 12:
        return 1;
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

bool MpegDecompressor::PictureFitsOutput(const BITMAPINFOHEADER& out, uint32_t offset,
                                         int32_t width, int32_t height) {
    const uint32_t bpp = BytesPerPixel(out);
    // Also keeps stride from being zero, which the division and remainder below depend on.
    if (bpp == 0 || out.biWidth <= 0 || width <= 0 || height <= 0)
        return false;
    const uint64_t stride = uint64_t(out.biWidth) * bpp;
    const uint64_t rows = uint64_t(Magnitude(out.biHeight));
    // Recovers the point from the byte offset. With biWidth 640 at 2 bytes per pixel the stride is
    // 1280, so offset 10272 gives x = 32 / 2 = 16 and y = 8. Checking x separately stops a row
    // from running over into the next line.
    const uint64_t x = (offset % stride) / bpp, y = offset / stride;
    if (x + uint64_t(width) > uint64_t(out.biWidth) || y + uint64_t(height) > rows)
        return false;
    if (DestinationFormat(out) != CF_YV12)
        return true;
    // Cr follows height lines of luma, Cb a quarter of that later, both at
    // half the stride; the last chroma line ends width / 2 bytes in.
    const uint64_t h = uint64_t(height), luma = h * stride;
    // For a 16 x 16 picture at offset 0 in a 16 x 16 buffer: 256 + 64 + 7 * 8 + 8 = 384, exactly
    // the 256 + 128 bytes available. Below two rows or columns there is no chroma line to count,
    // and h / 2 - 1 would wrap around for h = 1.
    const uint64_t end = h >= 2 && width >= 2 ? offset + luma + luma / 4 +
                                                    (h / 2 - 1) * (stride / 2) + uint64_t(width) / 2
                                              : offset + luma;
    return end <= stride * rows + (stride * rows) / 2;
}

void MpegDecompressor::ReleaseConverters() {
    for (CxColorConverter*& c : converters) {
        ReleaseColorConverter(c);
        c = nullptr;
    }
    converterFormat = CF_UNKNOWN;
}

int32_t MpegDecompressor::CreateConverters(const BITMAPINFOHEADER& out) {
    ReleaseConverters();
    const ColorFormat format = DestinationFormat(out);
    if (format == CF_UNKNOWN)
        return kDecompressBadFormat;
    // All three are built up front because the chroma format is known only once a picture has been
    // decoded.
    for (int i = 0; i < 3; ++i) {
        ColorConvertParams p{};
        p.srcFormat = kSourceFormats[i];
        p.dstFormat = format;
        converters[i] = p.CreateConverter();
        if (!converters[i]) {
            ReleaseConverters();
            return kDecompressOutOfMemory;
        }
    }
    // Set last, so a known format implies that all three converters exist; after a failure it
    // stays CF_UNKNOWN.
    converterFormat = format;
    return kDecompressOk;
}

int32_t MpegDecompressor::Begin(const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    if (!in || !out)
        return kDecompressBadParameter;
    // Checked before End, so a refused pair leaves the current session running.
    const int32_t q = Query(in, out);
    if (q != kDecompressOk)
        return q;
    End();
    engine = new MpegVideoDecoder(0, 0, 1);
    if (!engine)
        return kDecompressOutOfMemory;
    const int32_t c = CreateConverters(*out);
    if (c != kDecompressOk)
        return c;
    begun = true;
    return kDecompressOk;
}

int32_t MpegDecompressor::ConfigureWithOffset(const BITMAPINFOHEADER* in,
                                              const BITMAPINFOHEADER* out, const POINT* point) {
    if (!in || !out || !point)
        return kDecompressBadParameter;
    const int32_t q = Query(in, out);
    if (q != kDecompressOk)
        return q;
    const int32_t c = CreateConverters(*out);
    if (c != kDecompressOk)
        return c;
    const uint32_t bpp = BytesPerPixel(*out);
    if (bpp == 0)
        return kDecompressBadBitDepth;
    // Point (16, 8) with biWidth 640 and 2 bytes per pixel gives 2 * (16 + 5120) = 10272. Whether
    // a picture fits there is tested in Decompress, when its real size is known.
    destinationOffset = bpp * uint32_t(point->x + out->biWidth * point->y);
    return kDecompressOk;
}

void MpegDecompressor::End() {
    begun = false;
    ReleaseConverters();
    delete engine;
    engine = nullptr;
    // Drops the picture along with the engine that released it, so LastPicture reports none.
    picture = PictureBuffer();
}

int32_t MpegDecompressor::Decompress(const DecompressRequest* r, uint32_t size) {
    if (!begun)
        return kDecompressNotBegun;
    if (!r)
        return kDecompressBadParameter;
    if (size != sizeof(DecompressRequest))
        return kDecompressBadSize;
    const bool withInput = !(r->flags & kDecompressNoInput);
    const bool withOutput = !(r->flags & kDecompressNoOutput);
    if ((withInput && (!r->inputData || !r->inputHeader)) ||
        (withOutput && (!r->outputData || !r->outputHeader)))
        return kDecompressBadParameter;
    if (withInput) {
        engine->SetInput(r->inputData, r->inputHeader->biSizeImage);
        // Cleared first so that the previous picture is not taken for the result of this decode.
        picture = PictureBuffer();
        if (!engine->DecodePicture(picture))
            return kDecompressBadFormat;
    }
    if (withOutput) {
        // Reached when the decode succeeded without releasing a picture, or when an output-only
        // request comes before any picture.
        if (!picture.planes)
            return kDecompressBadFormat;
        const BITMAPINFOHEADER& out = *r->outputHeader;
        const uint32_t bpp = BytesPerPixel(out);
        if (bpp == 0)
            return kDecompressBadBitDepth;
        // The converters must be those of this header, and the picture must
        // lie inside the buffer it describes: a picture larger than the
        // configured output (a new sequence header) writes nothing.
        if (DestinationFormat(out) != converterFormat ||
            !PictureFitsOutput(out, destinationOffset, picture.width, picture.height))
            return kDecompressBadFormat;
        int index;
        switch (picture.chroma_format) {
        case 1:
            index = 0;
            break;
        case 2:
            index = 1;
            break;
        case 3:
            index = 2;
            break;
        default:
            return kDecompressBadFormat;
        }
        uint8_t* destination = r->outputData + destinationOffset;
        const int32_t stride = out.biWidth * int32_t(bpp);
        params = ColorConvertParams();
        params.srcFormat = kSourceFormats[index];
        params.srcPlanes[0] = picture.planes[0];
        params.srcPlanes[1] = picture.planes[1];
        params.srcPlanes[2] = picture.planes[2];
        params.dstFormat = converterFormat;
        params.dstPlanes[0] = destination;
        params.width = uint32_t(picture.width);
        params.height = uint32_t(picture.height);
        params.srcStride = picture.stride;
        params.dstStride = stride;
        converters[index]->Convert(params);
        // Conversion uses a positive stride, so rows are first written top-down. A positive
        // biHeight means bottom-up for RGB, hence the flip; YUV output is left as it is. Only the
        // picture's own rows are reversed, not the whole buffer, so it keeps its place at the
        // destination offset.
        if ((out.biCompression == BI_RGB || out.biCompression == BI_BITFIELDS) && out.biHeight >= 0)
            FlipRowsInPlace(destination, uint32_t(picture.width) * bpp, uint32_t(picture.height),
                            stride);
    }
    return kDecompressOk;
}
