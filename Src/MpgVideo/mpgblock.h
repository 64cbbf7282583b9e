// Coefficient blocks of the video decoder, and the direct-lookup tables
// (xvlc.h) that the slice, macroblock and block layers read.
#pragma once

#include <cstdint>

#include "fbitstrm.h"
#include "xvlc.h"

// Built once from the tables of xvlc.h.
struct EngineVlcTables {
    EngineVlcTables();

    const DctCodeTable& dctZero = dctTableZero;
    const DctCodeTable& dctOne = dctTableOne;
    const DctCodeTable& dctInter = dctTableInter;
    DirectVlcTable<11> addressIncrement;
    DirectVlcTable<6> mbTypeI, mbTypeP, mbTypeB, mbTypeD;
    DirectVlcTable<9> cbp; // pattern 0 included; 4:2:0 streams reject it
    DirectVlcTable<11> motion;
    DirectVlcTable<2> dmvector;
    DirectVlcTable<9> dcSizeLuma;
    DirectVlcTable<10> dcSizeChroma;
};

const EngineVlcTables& GetEngineVlcTables();

// The inverse transform of a block whose only non-zero coefficient is
// block[0], which is flat: stores it and returns true. False, block untouched,
// when block[0] is outside [-2048, 2047], where the transform's variants
// may differ and the transform itself must run.
bool TransformDcOnly(int16_t* block);

// Stores of whole 16-byte aligned blocks, chosen once from the system
// information where the general build has no SSE2 (i686).
struct BlockStores {
    // Zeroes blocks[i] for every bit 11 - i of set.
    void (*clear)(int16_t (*blocks)[64], uint32_t set);
    // Sets all 64 values of block to v.
    void (*fill)(int16_t* block, int16_t v);
};
extern const BlockStores blockStoresPlain, blockStoresSse2, blockStoresAvx2;
// The SSE2 set when cpuFeatures has kCpuMmx and kCpuSse2 (the AVX2 one when
// kCpuAvx2 too), else the plain.
const BlockStores& SelectBlockStores(uint32_t cpuFeatures);
