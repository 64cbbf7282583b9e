// Pixel-format codes, colour converters between the engine's planar pictures
// and the packed / planar / RGB formats offered downstream, and two
// picture-memory operations (in-place row flip, rectangle copy).
#pragma once

#include <cstdint>

// 16-bit pixel-format code (held in 32-bit fields). Top two bits give the
// class: 0x4000 Y/Cb/Cr for the renderer, 0x8000 RGB, 0xC000 engine planes.
enum ColorFormat : uint32_t {
    CF_UNKNOWN = 0x0000,
    CF_YUY2 = 0x4000,   // packed 4:2:2: Y0 Cb Y1 Cr
    CF_UYVY = 0x4001,   // packed 4:2:2: Cb Y0 Cr Y1
    CF_YV12 = 0x4002,   // one buffer: Y plane, Cr plane, Cb plane (4:2:0)
    CF_RGB1 = 0x8000,   // display format only
    CF_RGB4 = 0x8001,   // display format only
    CF_RGB8 = 0x8002,   // display format only
    CF_RGB555 = 0x8003, // 16-bit LE word: 0 R5 G5 B5
    CF_RGB565 = 0x8004, // 16-bit LE word: R5 G6 B5
    CF_RGB24 = 0x8005,  // bytes B G R
    CF_RGB32 = 0x8006,  // bytes B G R 0
    CF_YUV420 = 0xC000, // three planes, chroma halved both ways
    CF_YUV422 = 0xC001, // three planes, chroma halved horizontally
    CF_YUV444 = 0xC002, // three planes, full-size chroma
};

class CxColorConverter;

// One conversion request. Plane geometry follows from the format and the
// plane-0 stride:
// - CF_YUV4xx: chroma stride = stride / 2 (4:2:0, 4:2:2) or stride (4:4:4);
//   chroma planes are width/2 (or width) samples by height/2 (4:2:0) or
//   height lines.
// - CF_YV12 destination: dstPlanes[0] only; Cr at +height*dstStride, Cb at
//   +height*dstStride + (height*dstStride)/4, both at stride dstStride/2.
// - Packed and RGB formats: plane 0 only.
// Lines run top to bottom in every format; converters never flip.
struct ColorConvertParams {
    uint32_t flags;              // bit 0 must be clear; no other bit is read
    uint32_t srcFormat;          // ColorFormat
    const uint8_t* srcPlanes[4]; // [0] Y or packed, [1] Cb, [2] Cr, [3] unused
    uint32_t dstFormat;          // ColorFormat
    uint8_t* dstPlanes[4];       // same roles
    uint32_t width;              // pixels
    uint32_t height;             // lines
    int32_t srcStride;           // bytes between lines of source plane 0
    int32_t dstStride;           // bytes between lines of destination plane 0

    // New converter for (srcFormat, dstFormat). With the MMX bit of
    // CxSystemInfo.cpuFeatures set: the pair's AVX2 class when the processor
    // has AVX2 and SSE2, else its SSE2 class when it has SSE2, else its MMX
    // class; otherwise (or when none exists) the plain class. All classes of a pair give the same
    // bytes on what they cover; the SIMD classes of the 4:2:x -> YUY2 / UYVY pairs cover whole
    // groups of 16 (4:4:4: 8) pixels per line only, and the RGB 24 -> 4:4:4
    // MMX class pixel pairs only. Throws CxException 0x80000001 when flags
    // bit 0 is set or no class serves the pair, 0x80001000 when the plain
    // class cannot be allocated. The caller ends the object with Release.
    CxColorConverter* CreateConverter() const;
};

// Stateless converter for one (source, destination) pair.
class CxColorConverter {
public:
    virtual ~CxColorConverter() = default;
    // Destroys the object. Callers holding a possibly null pointer test it
    // first (or use ReleaseColorConverter).
    virtual void Release();
    // Converts one whole picture described by p. The formats in p are not
    // read again. Cannot fail.
    virtual void Convert(const ColorConvertParams& p) const = 0;
};

// Null-safe Release.
inline void ReleaseColorConverter(CxColorConverter* converter) {
    if (converter)
        converter->Release();
}

// Implementations a converter pair may have.
enum ColorConverterVariant : uint32_t {
    kColorConvertPlain = 0,
    kColorConvertMmx = 1,  // 4:2:x -> YUY2 / UYVY, RGB 24 -> planar
    kColorConvertSse2 = 2, // 4:2:x -> YUY2 / UYVY, 4:2:x -> RGB
    kColorConvertAvx2 = 3, // 4:2:0 and 4:2:2 -> RGB
};

// The given variant's class for the pair, or null when there is none, the
// system information lacks AVX2 (for kColorConvertAvx2) or it cannot be
// allocated.
// Never throws; ignores CxSystemInfo. For the parity checks and benchmarks;
// the system uses CreateConverter.
CxColorConverter* CreateColorConverterVariant(uint32_t srcFormat, uint32_t dstFormat,
                                              ColorConverterVariant variant);

// Reverses the order of `rows` lines of `rowBytes` bytes each, `stride` bytes
// apart, in place (bottom-up <-> top-down). Does nothing for fewer than two
// rows or a stride <= 0.
void FlipRowsInPlace(uint8_t* first, uint32_t rowBytes, uint32_t rows, int32_t stride);

// Rectangle copy: `lines` lines of `bytesPerLine` bytes, each pointer stepped
// by its own stride. Nothing happens for 0 lines.
struct PlaneCopy {
    const uint8_t* source;
    uint8_t* destination;
    uint32_t bytesPerLine;
    uint32_t lines;
    int32_t sourceStride;
    int32_t destinationStride;

    void Run() const;
};
