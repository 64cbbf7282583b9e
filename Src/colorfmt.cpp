// Colour converters: the factory (which chooses a pair's plain, MMX, SSE2 or
// AVX2 class by the system information), row flip and rectangle copy. The
// classes live in colorfmt_plain, colorfmt_mmx, colorfmt_sse2 and
// colorfmt_avx2; the SSE2 and AVX2 4:2:x -> RGB classes share the kernel body
// of colorfmt_simd.h.
#include "colorfmt.h"

#include <cstddef>
#include <cstring>

#include "colorfmt_plain.h"
#include "xlib.h"
#include "xmalloc.h"

namespace {

using namespace colorconv;

// SSE2 classes run only where the processor probe found SSE2, AVX2 classes
// where it found both.
bool HasSse2() {
    return (CxSystemInfo.cpuFeatures & kCpuSse2) != 0;
}
bool HasAvx2() {
    return (CxSystemInfo.cpuFeatures & (kCpuSse2 | kCpuAvx2)) == (kCpuSse2 | kCpuAvx2);
}

// The pair's class in one variant's table; null when the variant has none.
Maker Find(ConverterTable table, uint32_t key) {
    for (size_t i = 0; i < table.count; ++i)
        if (table.entries[i].key == key)
            return table.entries[i].make;
    return nullptr;
}

} // namespace

void CxColorConverter::Release() {
    delete this;
}

CxColorConverter* CreateColorConverterVariant(uint32_t srcFormat, uint32_t dstFormat,
                                              ColorConverterVariant variant) {
    const uint32_t key = Key(srcFormat, dstFormat);
    if (!Find(PlainConverters(), key))
        return nullptr;
    if (variant == kColorConvertAvx2 && !HasAvx2())
        return nullptr;
    const Maker make = Find(variant == kColorConvertMmx    ? MmxConverters()
                            : variant == kColorConvertSse2 ? Sse2Converters()
                            : variant == kColorConvertAvx2 ? Avx2Converters()
                                                           : PlainConverters(),
                            key);
    return make ? make() : nullptr;
}

CxColorConverter* ColorConvertParams::CreateConverter() const {
    if (flags & 1)
        CX_THROW(kCxLibraryError, kCxErrCreateFailed);
    const uint32_t key = Key(srcFormat, dstFormat);
    const Maker plain = Find(PlainConverters(), key);
    if (plain && (CxSystemInfo.cpuFeatures & kCpuMmx)) {
        // The widest class first; a failure falls through to the next.
        const Maker simd[] = {HasAvx2() ? Find(Avx2Converters(), key) : nullptr,
                              HasSse2() ? Find(Sse2Converters(), key) : nullptr,
                              Find(MmxConverters(), key)};
        for (Maker make : simd) {
            if (!make)
                continue;
            try {
                if (CxColorConverter* c = make())
                    return c;
            } catch (const CxException&) {
            }
        }
    }
    if (!plain)
        CX_THROW(kCxLibraryError, kCxErrCreateFailed);
    CxColorConverter* c = plain();
    if (!c)
        CX_THROW(kCxMemoryError, kCxErrNoMemory);
    return c;
}

void FlipRowsInPlace(uint8_t* first, uint32_t rowBytes, uint32_t rows, int32_t stride) {
    if (rows < 2 || stride <= 0)
        return;
    uint8_t* p = first;
    uint8_t* q = first + static_cast<ptrdiff_t>(rows - 1) * stride;
    while (p < q) {
        CxMemoryOps.Swap(p, q, rowBytes);
        p += stride;
        q -= stride;
    }
}

void PlaneCopy::Run() const {
    const uint8_t* s = source;
    uint8_t* d = destination;
    for (uint32_t i = 0; i < lines; ++i) {
        std::memmove(d, s, bytesPerLine);
        s += sourceStride;
        d += destinationStride;
    }
}
