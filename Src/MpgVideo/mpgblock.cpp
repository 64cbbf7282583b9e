// Coefficient blocks: DC differential and run/level decoding, then the
// quantiser's dequantisation and the IDCT, in place.
#include "mpgblock.h"

#include <cstring>

#include "dct.h"
#include "mpgquant.h"
#include "mviddec.h"
#include "xvlc.h"

namespace {

EngineVlcTables BuildEngineVlcTables() {
    EngineVlcTables t;
    t.addressIncrement.Build(addressIncrementCodes, kAddressIncrementCount);
    t.mbTypeI.Build(mbTypeCodesI, kMbTypeCountI);
    t.mbTypeP.Build(mbTypeCodesP, kMbTypeCountP);
    t.mbTypeB.Build(mbTypeCodesB, kMbTypeCountB);
    t.mbTypeD.Build(mbTypeCodesD, kMbTypeCountD);
    t.cbp.Build(cbpCodes, kCbpCount);
    t.motion.Build(motionCodes, kMotionCount);
    t.dmvector.Build(dmvectorCodes, kDmvectorCount);
    t.dcSizeLuma.Build(dcSizeLumaCodes, kDcSizeCount);
    t.dcSizeChroma.Build(dcSizeChromaCodes, kDcSizeCount);
    return t;
}

} // namespace

const EngineVlcTables& GetEngineVlcTables() {
    static const EngineVlcTables* tables = new EngineVlcTables(BuildEngineVlcTables());
    return *tables;
}

// Run/level codes from scan position idx to End of Block. Escapes: MPEG-1
// 6-bit run and 8-bit level (0x00 and 0x80 extend to 16 bits); MPEG-2 6-bit
// run and signed 12-bit level. Levels are not validated.
template <bool Mpeg2>
void MpegVideoDecoder::DecodeCoefficients(int16_t* block, int32_t idx, const CxVlcTable* t) {
    const uint8_t* const s = scan;
    for (;;) {
        const uint32_t w = Window();
        const VlcCode* e = t->Lookup(w);
        if (!e)
            CX_THROW(kCxLibraryError, kCxErrMpegParse);
        int32_t run, level;
        if (e->value > 0 || e->value < -1) {
            Skip(static_cast<uint32_t>(e->length));
            run = e->value & 0xFFFF;
            level = e->value >> 16;
        } else if (e->value == 0) {
            Skip(static_cast<uint32_t>(e->length));
            return;
        } else if (Mpeg2) {
            // 000001, run (6), level (12) = 24 bits.
            const uint32_t x = Read(24);
            run = static_cast<int32_t>((x >> 12) & 63);
            level = static_cast<int32_t>(static_cast<uint32_t>(x) << 20) >> 20;
        } else {
            const uint32_t x = Read(20); // 000001, run (6), level byte (8)
            run = static_cast<int32_t>((x >> 8) & 63);
            const uint32_t b = x & 0xFF;
            if (b == 0)
                level = static_cast<int32_t>(Read(8));
            else if (b == 0x80)
                level = static_cast<int32_t>(Read(8)) - 256;
            else
                level = static_cast<int8_t>(b);
        }
        idx += run;
        if (idx > 63)
            CX_THROW(kCxLibraryError, kCxErrMpegParse);
        block[s[idx]] = static_cast<int16_t>(level);
        ++idx;
    }
}

namespace {

// DC differential of size bits (ISO/IEC 13818-2 7.2.1).
inline int32_t DcDifferential(uint32_t bits, uint32_t size) {
    return bits >= (1u << (size - 1)) ? static_cast<int32_t>(bits)
                                      : static_cast<int32_t>(bits) - (1 << size) + 1;
}

} // namespace

#define LM_INTRA_BLOCK(NAME, MPEG2, DEQUANT)                                                       \
    void MpegVideoDecoder::NAME(int16_t* block, int32_t component, int32_t slot) {                 \
        std::memset(block, 0, 64 * sizeof(int16_t));                                               \
        const DirectVlc& d = component == 0 ? vlc->dcSizeLuma.Lookup(Window())                     \
                                            : vlc->dcSizeChroma.Lookup(Window());                  \
        if (d.length == 0)                                                                         \
            CX_THROW(kCxLibraryError, kCxErrMpegParse);                                            \
        Skip(static_cast<uint32_t>(d.length));                                                     \
        int32_t diff = 0;                                                                          \
        if (d.value > 0) {                                                                         \
            const uint32_t size = static_cast<uint32_t>(d.value);                                  \
            diff = DcDifferential(Read(size), size);                                               \
        }                                                                                          \
        const int16_t dc = static_cast<int16_t>(slice.dc_dct_pred[component] + diff);             \
        block[scan[0]] = dc;                                                                       \
        slice.dc_dct_pred[component] = dc;                                                         \
        if (pic.picture_coding_type != 4)                                                          \
            DecodeCoefficients<MPEG2>(block, 1, coefficientTable);                                 \
        quantizer->DEQUANT(block, slot);                                                           \
        idct->Transform(block);                                                                    \
    }

LM_INTRA_BLOCK(DecodeIntraBlock1, false, DequantIntra1)
LM_INTRA_BLOCK(DecodeIntraBlock2, true, DequantIntra2)

#define LM_INTER_BLOCK(NAME, MPEG2, DEQUANT)                                                       \
    void MpegVideoDecoder::NAME(int16_t* block, int32_t slot) {                                    \
        std::memset(block, 0, 64 * sizeof(int16_t));                                               \
        int32_t idx = 0;                                                                           \
        const uint32_t w = Window();                                                               \
        if (w & 0x80000000u) {                                                                     \
            /* First coefficient "1s": run 0, level +-1. */                                        \
            Skip(2);                                                                               \
            block[scan[0]] = (w & 0x40000000u) ? -1 : 1;                                           \
            idx = 1;                                                                               \
        }                                                                                          \
        DecodeCoefficients<MPEG2>(block, idx, &dctTableZero);                                      \
        quantizer->DEQUANT(block, slot);                                                           \
        idct->Transform(block);                                                                    \
    }

LM_INTER_BLOCK(DecodeInterBlock1, false, DequantInter1)
LM_INTER_BLOCK(DecodeInterBlock2, true, DequantInter2)

template void MpegVideoDecoder::DecodeCoefficients<false>(int16_t*, int32_t, const CxVlcTable*);
template void MpegVideoDecoder::DecodeCoefficients<true>(int16_t*, int32_t, const CxVlcTable*);
