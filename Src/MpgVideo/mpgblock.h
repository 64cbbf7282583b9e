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

// Zeroes blocks[i] (16-byte aligned) for every bit 11 - i of set.
typedef void (*ClearBlocksFn)(int16_t (*blocks)[64], uint32_t set);
void ClearBlocksPlain(int16_t (*blocks)[64], uint32_t set);
void ClearBlocksSse2(int16_t (*blocks)[64], uint32_t set);
// The SSE2 form when cpuFeatures has kCpuMmx and kCpuSse2, else the plain.
ClearBlocksFn SelectClearBlocks(uint32_t cpuFeatures);
