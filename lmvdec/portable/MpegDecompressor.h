// Decompressor with the interface of a video-codec driver: query a format
// pair, begin, decompress requests, end. It owns the engine (a new one at
// every begin) and three colour converters (one per source chroma format,
// all to the output format), and reports the codec result codes below.
#pragma once

#include <cstdint>

#include "colorfmt.h"
#include "pictbuf.h"
#include "wintypes.h"

class MpegVideoDecoder;

// Codec result codes (those of Video for Windows codecs).
enum DecompressorResult : int32_t {
    kDecompressOk = 0,
    kDecompressBadFormat = -2,
    kDecompressOutOfMemory = -3,
    kDecompressBadParameter = -6,
    kDecompressBadSize = -7,
    kDecompressNotBegun = -10,
    kDecompressBadBitDepth = -200,
    kDecompressBadImageSize = -201,
};

// Request flags.
enum : uint32_t {
    kDecompressNoOutput = 0x80000000u, // decode only
    kDecompressNoInput = 0x40000000u,  // output the picture the last decode released
};

// The native input type: "QM2V", 24 bits per pixel.
constexpr DWORD kQm2vFourcc = MAKEFOURCC('Q', 'M', '2', 'V');

struct DecompressRequest {
    uint32_t flags;
    const BITMAPINFOHEADER* inputHeader; // biSizeImage = bytes of inputData
    const uint8_t* inputData;
    const BITMAPINFOHEADER* outputHeader;
    uint8_t* outputData;
    uint32_t reserved;
};

class MpegDecompressor {
public:
    MpegDecompressor();
    virtual ~MpegDecompressor();
    MpegDecompressor(const MpegDecompressor&) = delete;
    MpegDecompressor& operator=(const MpegDecompressor&) = delete;

    // Input must be "QM2V" 24 bits, 1..768 x 1..576 in multiples of 16; the
    // output (when given) 40-byte header, at least the input's size, one of
    // RGB 16/24/32, BITFIELDS 16/32, YV12 12, YUY2 or UYVY 16.
    int32_t Query(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output) const;
    // Ends any previous begin, then a new engine and converters. Exceptions
    // of the engine's constructor and the converters' factory pass through.
    int32_t Begin(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output);
    // New converters for the output header and the destination offset of
    // the point (x, y) in output pixels; keeps the engine.
    int32_t ConfigureWithOffset(const BITMAPINFOHEADER* input, const BITMAPINFOHEADER* output,
                                const POINT* point);
    int32_t Decompress(const DecompressRequest* request, uint32_t requestSize);
    void End();

    bool Begun() const { return begun; }
    // The picture the last decode released (planes null when it failed or
    // released none), valid until the next decode.
    const PictureBuffer& LastPicture() const { return picture; }
    const MpegVideoDecoder* Engine() const { return engine; }
    uint32_t DestinationOffset() const { return destinationOffset; }

    // Output format of a header (CF_UNKNOWN when outside the list) and bytes
    // per pixel of its biBitCount x biPlanes (0 when unknown).
    static ColorFormat DestinationFormat(const BITMAPINFOHEADER& output);
    static uint32_t BytesPerPixel(const BITMAPINFOHEADER& header);
    // True when a width x height picture written at byte offset `offset`
    // stays inside the buffer that the output header describes (biWidth x
    // |biHeight| pixels; YV12 with its two quarter-size chroma planes).
    static bool PictureFitsOutput(const BITMAPINFOHEADER& output, uint32_t offset, int32_t width,
                                  int32_t height);

private:
    int32_t CreateConverters(const BITMAPINFOHEADER& output);
    void ReleaseConverters();

    MpegVideoDecoder* engine;
    ColorConvertParams params;
    CxColorConverter* converters[3]; // sources 4:2:0, 4:2:2, 4:4:4
    ColorFormat converterFormat;     // their destination format
    uint32_t destinationOffset;      // bytes; 0 until configured
    bool begun;
    PictureBuffer picture;
};
