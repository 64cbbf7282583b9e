// MPEG-1/MPEG-2 video decoding engine: the slice and macroblock layer, the
// three-frame picture store and the per-picture decode driver.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitwindow.h"
#include "dct.h"
#include "fbitstrm.h"
#include "motion_geometry.h"
#include "mpgblock.h"
#include "mpgheader.h"
#include "mpgmotion.h"
#include "pictbuf.h"
#include "xmalloc.h"
#include "xvlc.h"

struct EngineVlcTables;
struct DctCodeTable;
namespace enginetest {
class TestDecoder;
}

class SliceState {
public:
    virtual ~SliceState() = default;

    HeaderPosition position;
    int32_t slice_vertical_position = 1;
    int32_t slice_vertical_position_extension = 0;
    int32_t priority_breakpoint = 0;
    int32_t quantiser_scale_code = 0;
    int32_t intra_slice_flag = 0;
    int32_t intra_slice = 0;
    int32_t mbRow = 0; // macroblock row of the current macroblock
    int32_t mbAddress = -1;
    int32_t mbAddressColumn = -1; // mbAddress % mbWidth (-1 before the first)
    int32_t dc_dct_pred[3] = {128, 128, 128};
};

class MacroblockState {
public:
    virtual ~MacroblockState() = default;

    int32_t mbFlags = 0; // kMb* bits of xvlc.h
    int32_t spatial_temporal_weight_code = 0;
    int32_t frame_motion_type = 2; // 1 field, 2 frame, 3 dual prime
    int32_t field_motion_type = 0; // 1 field, 2 16x8, 3 dual prime
    int32_t dct_type = 0;
    int32_t quantiser_scale_code = 0;
    int32_t motion_vertical_field_select[2][2] = {};
    int32_t motion_code[2][2][2] = {};
    int32_t dmvector[2] = {};
    int32_t cbp = 0;            // block i (0..11) coded when bit 11 - i is set
    int32_t prevMbAddress = -1; // last macroblock reconstructed in the picture
    int32_t mbCol = 0;          // macroblock column of the current macroblock
    // Predictors in the units of the coded vectors; [r][s][t] = vector r,
    // direction s (0 forward, 1 backward), component t (0 x, 1 y).
    int32_t PMV[2][2][2] = {};
    // Reconstructed vectors in half samples; r = 2, 3 are the derived
    // dual-prime vectors of the top and bottom field.
    int32_t vector[4][2][2] = {};
    // Coefficients, then (after the IDCT) row-major samples. 0-3 luma, then
    // Cb and Cr alternating.
    alignas(32) int16_t blocks[12][64];
    // Block i (bit 11 - i) still holds coefficients: it is transformed as it
    // is written into the picture (WriteBlock).
    int32_t untransformed = 0;
    // The bit of the block of blocks that DecodeIntraBlock1/2 or
    // DecodeInterBlock1/2 decode; 0 for a block elsewhere, which is
    // transformed in place.
    int32_t decodingBit = 0;
};

// The header parser and the bit reader beneath are the engine's own: callers
// see the operations below and a read-only view of the headers.
class MpegVideoDecoder : private MpegHeaderParser {
    // The engine's white-box tests set the header records directly.
    friend class enginetest::TestDecoder;

public:
    // reserved1 and reserved2 are not used; displayOrder 1 releases pictures
    // in display order with one anchor of delay, 0 in decode order. Throws
    // CxException when memory or a transform cannot be had.
    MpegVideoDecoder(uint32_t reserved1, uint32_t reserved2, uint32_t displayOrder);
    ~MpegVideoDecoder() override;

    // A heap-made decoder lives in pages of its own from the system's virtual
    // memory; when they cannot be had, new yields a null pointer (no
    // exception) and the caller reports the shortage.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* object, size_t size) noexcept;

    // The buffer must hold one coded frame (with any headers before it): a
    // frame picture, or the two field pictures of one frame (a lone field
    // is a frame too); it must stay valid during the following
    // DecodePicture.
    void SetInput(const uint8_t* data, uint32_t length, uint32_t unused1 = 0, uint32_t unused2 = 0,
                  uint32_t unused3 = 0);
    // Decodes one frame. True: out describes the picture to show. False:
    // out is untouched, the references are as they were: the headers did not
    // parse or describe a picture the store cannot hold. A picture whose
    // headers parsed is decoded whatever its slices hold: what they lose is
    // concealed, and ConcealedMacroblocks tells how much. Never throws.
    bool DecodePicture(PictureBuffer& out);

    // Frames decoded (a field pair counts once).
    uint32_t PicturesDecoded() const { return picturesDecoded; }
    // Macroblocks of the last decoded frame that no slice delivered intact
    // (with a lone field's missing partner).
    uint32_t ConcealedMacroblocks() const { return concealedMacroblocks; }

    // The headers as the last DecodePicture left them (the sequence of the
    // last picture whose headers parsed, and that picture's headers).
    const SequenceHeader& CurrentSequence() const { return seq; }
    const PictureHeader& CurrentPicture() const { return pic; }
    bool CurrentIsMpeg2() const { return isMpeg2 != 0; }
    // The sequence the picture the last successful DecodePicture described
    // was decoded under (a released anchor keeps its own when a new sequence
    // has begun since); the initial black frames take the sequence in force.
    // All zero before the first picture decoded.
    const FrameSequence& OutputSequence() const;

protected:
    // Slice and macroblock layer.
    void DecodeSlice();
    // The macroblocks of a slice until the next start code (Kind: see
    // DecodeMacroblockIn).
    template <int Kind> void DecodeMacroblocks(BitWindow& b);
    template <int Kind> [[gnu::always_inline]] inline void DecodeMacroblockIn(BitWindow& b);
    // How the motion vectors of the current macroblock are coded (its flags
    // and motion type).
    struct MotionFormat {
        int32_t count;     // vectors per direction
        bool fieldSelect;  // a field select before each vector
        bool dualPrime;    // dmvector codes after each component
        uint32_t dmvBits;  // their longest length: 2 in dual prime, else 0
        bool fieldInFrame; // field vectors of a frame picture
        int32_t copies;    // bit s: vector 1's predictors of direction s follow vector 0's
    };
    // Of a frame picture's macroblock when frame, else of a field's.
    MotionFormat MotionFormatOf(bool frame) const;
    [[gnu::always_inline]] inline void ParseMotionVectors(BitWindow& b, int32_t s,
                                                          const MotionFormat& f);
    // Vector r of direction s into mb.vector and mb.PMV; without a valid
    // motion code they stay as they are and false is returned.
    bool ParseMotionVector(BitWindow& b, int32_t r, int32_t s, const MotionFormat& f);
    [[gnu::always_inline]] inline bool MotionVectorIn(BitWindow& b, int32_t r, int32_t s,
                                                      const MotionFormat& f);

    // Coefficient blocks: decode, dequantise, inverse transform, in place.
    void DecodeIntraBlock1(int16_t* block, int32_t component, int32_t slot);
    void DecodeIntraBlock2(int16_t* block, int32_t component, int32_t slot);
    void DecodeInterBlock1(int16_t* block, int32_t slot);
    void DecodeInterBlock2(int16_t* block, int32_t slot);
    // The blocks of the current macroblock into mb.blocks (all of an intra
    // one, the coded ones of mb.cbp else; coefficientTable, the slots of
    // seq.chroma_format), each transformed or left for WriteBlock.
    void DecodeIntraBlocks1();
    void DecodeIntraBlocks2();
    void DecodeInterBlocks1();
    void DecodeInterBlocks2();

    // Writes the current macroblock (mbRow, mbCol, the state above) into the
    // current frame.
    void ReconstructMacroblock();
    // ReconstructMacroblock with the frame picture's ChromaKind found before
    // (0 for a field picture): 4:2:0 and 4:2:2 go to their own forms.
    void ReconstructMacroblockOf(int32_t frameChroma) {
        if (frameChroma == 1)
            ReconstructMacroblockIn<1>();
        else if (frameChroma == 2)
            ReconstructMacroblockIn<2>();
        else
            ReconstructMacroblock();
    }

    SliceState slice;
    MacroblockState mb;

    // The macroblock layer reads through the base reader: Window() is the
    // next 32 bits left-aligned (zeros past the end of the data); Skip(n <= 32)
    // consumes n bits, throwing the reader's end-of-data exception when fewer
    // are left. The hot loops take a BitWindow instead (TakeWindow, Commit).
    uint32_t Window() { return PeekBitsLeft(32); }
    void Skip(uint32_t n) {
        if (n <= cacheBits)
            cacheBits -= n;
        else
            GetBits(n);
    }
    // n in 1..32.
    uint32_t Read(uint32_t n) {
        uint32_t w = Window();
        Skip(n);
        return n == 32 ? w : w >> (32 - n);
    }
    uint32_t Read1() { return Read(1); }
    uint32_t Left() const { return cacheBits + 8u * static_cast<uint32_t>(end - next); }
    // The reader's cache as a bit window for a hot loop, and back.
    BitWindow TakeWindow() const { return BitWindow::FromCache(cache, cacheBits, next, end); }
    void Commit(const BitWindow& b) { b.ToCache(cache, cacheBits, next); }
    // The macroblock layer's reads on a window, with the rules of Window()
    // and Skip(): MbPeek makes n (<= BitWindow::kRefilled) bits valid, or all
    // that are left, and throws end of data when none is; MbSkip(n) consumes
    // n bits after an MbPeek of at least n, throwing end of data when fewer
    // are left; MbRead(n) is Read(n).
    [[gnu::always_inline]] uint32_t MbPeek(BitWindow& b, uint32_t n) {
        if (b.avail < n)
            MbRefill(b);
        return b.Peek();
    }
    [[gnu::always_inline]] void MbSkip(BitWindow& b, uint32_t n) {
        if (n > b.avail)
            FailPastEnd(b, n);
        b.w <<= n; // n < 32: no element of the macroblock layer is longer
        b.avail -= n;
    }
    [[gnu::always_inline]] uint32_t MbRead(BitWindow& b, uint32_t n) {
        const uint32_t v = MbPeek(b, n) >> (32 - n);
        MbSkip(b, n);
        return v;
    }
    // The window stays in registers through the macroblock loop: no helper
    // takes its address. The common refill is inline; the data's last bytes
    // go through MbRefillTail.
    [[gnu::always_inline]] void MbRefill(BitWindow& b) {
        if (__builtin_expect(b.CanRefill(), 1))
            b.Refill();
        else
            b = MbRefillTail(b);
    }
    // RefillTail, throwing end of data when no bit is left.
    [[gnu::noinline]] BitWindow MbRefillTail(BitWindow b);
    // Commits the window, then throws the parse error of the macroblock layer.
    [[noreturn, gnu::cold, gnu::noinline]] void FailMacroblock(BitWindow b);
    // Address increment stuffing and escapes, and the macroblock types of
    // the scalable modes, on the reader (the caller commits its window
    // before and takes it again after).
    [[gnu::noinline]] int32_t ParseIncrementEscapes();
    [[gnu::noinline]] int32_t ParseScalableType();
    // One vector component on the reader (a 32-bit window cannot hold the
    // longest; the caller commits and takes its window around it).
    struct FarComponent {
        bool ok; // false without a valid motion code
        int32_t code, residual;
    };
    [[gnu::noinline]] FarComponent ParseComponentFar(int32_t r, int32_t s, int32_t t,
                                                     bool dualPrime);
    // The motion vectors (and the marker bit of concealment vectors) of the
    // current macroblock in any format other than one vector per direction.
    [[gnu::noinline]] BitWindow ParseOtherVectors(BitWindow b, bool frame);

    // Out of line so that the coefficient loop keeps its registers: commit the
    // window, then throw end of data (fewer than n bits left) or the parse
    // error of a bad block.
    [[noreturn, gnu::cold, gnu::noinline]] void FailPastEnd(BitWindow b, uint32_t n);
    [[noreturn, gnu::cold, gnu::noinline]] void FailBlock(BitWindow b);
    // The short motion codes (shortMotion's) of a component with their
    // residual: value, the bits of both, and the residual's mask (0 after
    // code 0, which has none); length 0 sends the lookup to the full table.
    struct ShortMotionCode {
        int8_t value;
        uint8_t length;
        uint16_t residualMask;
    };
    // The coded range of a motion vector component of the current picture:
    // r_size (f_code - 1; the forbidden f_code 0 as 1), the interval
    // [low, high], range wide, that vectors fold into, and by motion_code
    // c (-16..16, at c + 16) the delta it codes with a zero residual (the
    // residual adds to its magnitude).
    struct VectorRange {
        int32_t rsize, low, high, range;
        uint32_t residualMask; // (1 << rsize) - 1
        int32_t delta[33];
    };
    VectorRange vectorRange[2][2]; // [direction][component]
    // From pic.f_code, before the picture's slices.
    void SetVectorRanges();
    // Chroma 1: 4:2:0, 2: 4:2:2, the chroma geometry as constants; 0: the
    // sequence's (ChromaKind).
    template <int Chroma> void ReconstructMacroblockIn();
    template <int Chroma, bool Intra>
    [[gnu::noinline]] void WriteMacroblockBlocks(uint8_t* dY, uint8_t* dCb, uint8_t* dCr,
                                                 int32_t cbp);
    template <int Chroma>
    bool PredictFrameInside(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, bool useF, bool useB);
    // The frame prediction kernel of a vector (half samples) inside the
    // picture with subsampled chroma (Chroma 1, 2) and its reference blocks'
    // offsets from the macroblock's own, in luma and in chroma.
    struct FramePrediction {
        PredictMacroblockFn run;
        int32_t lo, co;
    };
    template <int Chroma>
    [[gnu::always_inline]] FramePrediction FramePredictionOf(int32_t vx, int32_t vy,
                                                             int32_t avg) const {
        constexpr int32_t subY = Chroma == 1 ? 2 : 1;
        const int32_t cvx = motion::HalfTruncated(vx);
        const int32_t cvy = subY == 2 ? motion::HalfTruncated(vy) : vy;
        return {kernels->predictMacroblock[Chroma == 2][(vx & 1) * 2 + (vy & 1)]
                                          [(cvx & 1) * 2 + (cvy & 1)][avg],
                (vy >> 1) * kPictureStride + (vx >> 1),
                (cvy >> 1) * (kPictureStride >> 1) + (cvx >> 1)};
    }
    template <int Chroma> void PredictSkippedRun(int32_t first, int32_t last);
    template <int Chroma>
    [[gnu::noinline]] void PredictMacroblock(uint8_t* dY, uint8_t* dCb, uint8_t* dCr, bool useF,
                                             bool useB);
    // Chroma shifts and subsampling factors, blocks per macroblock.
    struct ChromaGeometry {
        int32_t sx, sy, subX, subY, bpm;
    };
    template <int Chroma> ChromaGeometry ChromaGeometryOf() const {
        if (Chroma == 1)
            return {1, 1, 2, 2, 6};
        if (Chroma == 2)
            return {1, 0, 2, 1, 8};
        return {seq.chromaShiftX, seq.chromaShiftY, seq.chromaSubsamplingX, seq.chromaSubsamplingY,
                seq.blocksPerMb};
    }
    // The Chroma argument whose constants the sequence's geometry matches.
    int32_t ChromaKind() const {
        const ChromaGeometry g = ChromaGeometryOf<0>();
        if (g.sx == 1 && g.sy == 1 && g.bpm == 6)
            return 1;
        if (g.sx == 1 && g.sy == 0 && g.subX == 2 && g.subY == 1 && g.bpm == 8)
            return 2;
        return 0;
    }
    int32_t sliceChroma = 0; // ChromaKind() in the slice being decoded
    bool PictureFits() const;
    void SetQuantiserScale(int32_t code);
    // The loop's last bytes, out of line.
    template <bool Mpeg2, bool Intra>
    [[gnu::noinline]] int32_t CoefficientTail(int16_t* block, int32_t idx, const DctCodeTable* t,
                                              const ScanWeights* sw, BitWindow::Register w,
                                              uint32_t avail, const uint8_t* p, int32_t parity);
    template <bool Mpeg2, bool Intra>
    [[gnu::always_inline]] inline int32_t DecodeCoefficients(int16_t* block, int32_t idx,
                                                             const DctCodeTable* t,
                                                             const ScanWeights* sw, BitWindow b);
    template <bool Mpeg2, bool Intra, bool Saturate>
    [[gnu::always_inline]] inline int32_t
    CoefficientLoop(int16_t* block, int32_t first, int32_t& parity, const DctCodeTable* t,
                    const ScanWeights* sw, BitWindow& b, uintptr_t limit);
    // The valid bits a block needs at its start: an intra DC (dct_dc_size, at
    // most 10, and the differential, at most 11).
    static constexpr uint32_t kBlockStartBits = 21;
    BitWindow BlockWindow(uintptr_t limit) const;
    // The last place the block loops refill from: 8 bytes before the end.
    uintptr_t RefillLimit() const { return reinterpret_cast<uintptr_t>(end) - 8; }
    template <bool Mpeg2> void DecodeIntraBlock(int16_t* block, int32_t component, int32_t slot);
    template <bool Mpeg2> void DecodeInterBlock(int16_t* block, int32_t slot);
    template <bool Mpeg2, bool Saturate, bool TableOne>
    void IntraBlocks(const ScanWeights* luma, const ScanWeights* chroma, int32_t chromaSlot);
    // The scan weights of two slots (quantizer->Weights), made out of line
    // when either is due; SlotWeights returns luma's, quantizer->Made(chroma)
    // is chroma's.
    [[gnu::noinline, gnu::cold]] void MakeWeights(int32_t luma, int32_t chroma);
    const ScanWeights& SlotWeights(int32_t luma, int32_t chroma);
    template <bool Mpeg2, bool Saturate>
    void InterBlocks(const ScanWeights* luma, const ScanWeights* chroma, int32_t chromaSlot);
    template <bool Mpeg2> void DecodeIntraBlocks();
    template <bool Mpeg2> void DecodeInterBlocks();
    template <bool Mpeg2> int32_t IntraDc(int32_t component, int32_t diff);
    // A block of mb.blocks (bit set) whose transform is not a DC shortcut
    // is left for WriteBlock; any other block (bit 0) is transformed in place.
    void FinishBlock(int16_t* block, int32_t end, int32_t bit);
    template <bool Mpeg2> void EndBlock(int16_t* block, int32_t parity, int32_t end, int32_t bit);
    // Block j of the macroblock into dst (pitch bytes apart): stored when
    // intra, else added to the prediction there.
    void WriteBlock(int32_t j, uint8_t* dst, int32_t pitch, bool intra) {
        int16_t* const block = mb.blocks[j];
        if (mb.untransformed & (1 << (11 - j))) {
            if (intra)
                idct->TransformPut(block, dst, pitch);
            else
                idct->TransformAdd(block, dst, pitch);
        } else if (intra) {
            kernels->putIntra(dst, pitch, block);
        } else {
            kernels->addResidual(dst, pitch, block);
        }
    }
    // Blocks j and j + 1 into a and b (pitch bytes apart, both): by one pair
    // transform when both still hold coefficients, else as WriteBlock does.
    void WriteBlockPair(int32_t j, uint8_t* a, uint8_t* b, int32_t pitch, bool intra) {
        const int32_t both = 3 << (10 - j);
        if ((mb.untransformed & both) != both) {
            WriteBlock(j, a, pitch, intra);
            WriteBlock(j + 1, b, pitch, intra);
        } else if (intra) {
            idct->TransformPutPair(mb.blocks[j], mb.blocks[j + 1], a, b, pitch);
        } else {
            idct->TransformAddPair(mb.blocks[j], mb.blocks[j + 1], a, b, pitch);
        }
    }
    // The write of motion::WriteBlocks: stored (Intra) or added.
    template <bool Intra> struct BlockWriter {
        MpegVideoDecoder* decoder;
        void operator()(int32_t j, uint8_t* dst, int32_t pitch) const {
            decoder->WriteBlock(j, dst, pitch, Intra);
        }
        void operator()(int32_t j, uint8_t* a, uint8_t* b, int32_t pitch) const {
            decoder->WriteBlockPair(j, a, b, pitch, Intra);
        }
    };
    // BlockWriter for pairs that both still hold coefficients: one pair
    // transform without testing them again.
    template <bool Intra> struct TransformingBlockWriter {
        MpegVideoDecoder* decoder;
        void operator()(int32_t j, uint8_t* dst, int32_t pitch) const {
            decoder->WriteBlock(j, dst, pitch, Intra);
        }
        void operator()(int32_t j, uint8_t* a, uint8_t* b, int32_t pitch) const {
            int16_t(*const blocks)[64] = decoder->mb.blocks;
            if (Intra)
                decoder->idct->TransformPutPair(blocks[j], blocks[j + 1], a, b, pitch);
            else
                decoder->idct->TransformAddPair(blocks[j], blocks[j + 1], a, b, pitch);
        }
    };
    void TransformDcMismatch(int16_t* block);
    // Copies macroblocks first..last (addresses) from the forward reference
    // with a zero vector.
    void ConcealMacroblocks(int32_t first, int32_t last);
    void ReconstructSkipped(int32_t first, int32_t last);
    // Motion of each macroblock reconstructed in the current picture: the
    // directions (kMbMotionForward, kMbMotionBackward; 0 for none) and one
    // vector per direction in half samples: a frame vector in a frame
    // picture, a field vector with the field it points into in a field
    // picture. Valid when picture equals pictureSerial.
    struct MacroblockMotion {
        uint32_t picture;
        int32_t directions;
        int32_t vector[2][2];
        int32_t select[2]; // field pictures: motion_vertical_field_select per direction
    };
    // Forward, zero vector, the same-parity field.
    MacroblockMotion ZeroMotion() const;
    // Macroblocks first..last were lost: they are concealed once all slices
    // are in (ConcealPending).
    void ConcealLost(int32_t first, int32_t last);
    // Every lost macroblock: predicted with the motion of the macroblocks
    // above and below it (their mean when both have the same directions)
    // when they have any in this picture; in P and B pictures otherwise
    // copied from the forward reference with a zero vector. In an intra
    // picture the motion is that of concealment vectors; without them the
    // forward reference serves when the intact macroblocks resemble it,
    // else lines are interpolated across the loss.
    void ConcealPending();
    bool GuessMotion(int32_t address, int32_t directions, MacroblockMotion& guess) const;
    void PredictWith(int32_t address, const MacroblockMotion& m);
    bool ReferenceResemblesPicture() const;
    void InterpolateMacroblock(int32_t address);
    // Notes the motion the macroblock at address was reconstructed with.
    void RecordMotion(int32_t address);
    void RecordMotionIn(int32_t address, bool field);
    // The slice loop, the sequence end code and the concealment of what the
    // slices did not deliver; never throws.
    void DecodeSlices();

    // Field pictures. A frame coded as two fields is decoded in one call:
    // the first field, then the second when the picture after it is the
    // other field of the same frame (fieldpair.h); a field without its
    // partner gets the missing lines from its own. Both fields are written
    // into the current frame, each on its own lines (field f holds frame
    // lines f, f + 2, ...), and the references rotate once per frame.
    bool DecodeFieldPicture(PictureBuffer& out);
    bool DecodeSecondField();
    void CompleteLoneField();
    void InterpolateField(int32_t parity, int32_t x, int32_t width, int32_t top, int32_t bottom);
    // The macroblock of a field picture (ReconstructMacroblock dispatches).
    template <bool Chroma420> void ReconstructFieldMacroblockIn();
    // Zero-vector copies of macroblocks first..last (field addresses) from
    // the same-parity field of the forward reference; in an intra frame's
    // second field, lines made from the first field.
    void ConcealFieldMacroblocks(int32_t first, int32_t last);
    // The frame holding reference field sel (0 top, 1 bottom) for direction
    // s of the current field picture: the second field of an I or P frame
    // predicts from the first field of its own frame (ISO/IEC 13818-2
    // 7.6.3.5).
    uint8_t** FieldReference(int32_t s, int32_t sel) const;
    // Macroblock rows and macroblocks of the current picture: a field has
    // half the rows of its frame.
    int32_t PictureMbHeight() const {
        return pic.picture_structure == kFramePicture ? seq.mbHeight : seq.mbHeight >> 1;
    }
    int32_t PictureMbCount() const {
        return pic.picture_structure == kFramePicture ? seq.mbCount
                                                      : seq.mbWidth * (seq.mbHeight >> 1);
    }
    int32_t secondField = 0; // 1 while the second field of a frame is decoded
    void UpdateReferences();
    void DescribeOutput(PictureBuffer& out) const;
    // Records the sequence in force as that of the current frame.
    void StampCurrentFrame();
    // 0..2: which frame of the store a plane table is.
    int32_t FrameIndex(uint8_t* const* frame) const {
        return frame == frames[0] ? 0 : frame == frames[1] ? 1 : 2;
    }

    const DctCodeTable* coefficientTable; // of the current macroblock
    const EngineVlcTables* vlc;
    // First levels of the macroblock layer's tables: the codes of at most
    // Bits bits in 2-byte slots, so that the common codes lie in a few cache
    // lines (in the full tables a short code fills thousands of bytes, which
    // the blocks between two macroblocks push out of the cache); length 0
    // sends the lookup to the full table.
    struct ShortVlc {
        int8_t value;
        uint8_t length;
    };
    template <int Bits> struct ShortVlcTable {
        ShortVlc slots[1 << Bits];
        template <int Full> void Build(const DirectVlcTable<Full>& full) {
            static_assert(Bits <= Full);
            for (uint32_t i = 0; i < (1u << Bits); ++i) {
                const DirectVlc& e = full.slots[i << (Full - Bits)];
                const bool fits = e.length >= 1 && e.length <= Bits;
                slots[i] =
                    fits ? ShortVlc{static_cast<int8_t>(e.value), static_cast<uint8_t>(e.length)}
                         : ShortVlc{0, 0};
            }
        }
        const ShortVlc& Lookup(uint32_t window) const { return slots[window >> (32 - Bits)]; }
    };
    // value and length of the code at the window's start: the short slot, else
    // the full table's (length 0: no code).
    template <int Bits, int Full>
    [[gnu::always_inline]] static void LookupVlc(const ShortVlcTable<Bits>& first,
                                                 const DirectVlcTable<Full>& full, uint32_t window,
                                                 int32_t& value, uint32_t& length) {
        const ShortVlc& s = first.Lookup(window);
        value = s.value;
        length = s.length;
        if (__builtin_expect(length == 0, 0)) {
            const DirectVlc& e = full.Lookup(window);
            value = e.value;
            length = static_cast<uint32_t>(e.length);
        }
    }
    ShortVlcTable<7> shortIncrement; // increments 1..9
    ShortVlcTable<7> shortMotion;    // motion_code -7..7
    ShortVlcTable<6> shortCbp;

    CxAlignedBuffer planeMemory[9];
    uint8_t* frames[3][3]; // plane tables {Y, Cb, Cr}
    uint8_t** forward;
    uint8_t** current;
    uint8_t** backward;
    uint8_t** lastDecoded;
    uint8_t** output;
    // By frame: the sequence its picture was decoded under; width 0 while it
    // holds the black frame of construction.
    FrameSequence frameSequence[3];
    FrameSequence sequenceInForce; // of the last picture that began to decode

    uint32_t picturesDecoded;
    uint32_t displayOrder;
    uint32_t concealedMacroblocks; // of the last decoded picture

    static constexpr int32_t kMotionLost = 0x100; // in directions: lost, not yet concealed
    static constexpr int32_t kMaxMacroblocks = (kMaxPictureWidth / 16) * (kMaxPictureHeight / 16);
    MacroblockMotion motion[kMaxMacroblocks];
    uint32_t pictureSerial;
    int32_t sliceFirstMb;      // 1 until the current slice's first macroblock is parsed
    int32_t sliceFirstAddress; // the current slice's first macroblock (-1 before it)
    int32_t sliceRepeats;      // 1 when that lies at or before coveredMbAddress
    int32_t sliceOverran;      // 1 when a macroblock address ran past the picture
    // Every macroblock up to this address of the current picture was
    // decoded, skipped or marked lost; slices that repeat earlier
    // macroblocks leave it where it was.
    int32_t coveredMbAddress;
    int32_t sliceCoveredStart; // coveredMbAddress when the current slice began
    int32_t slicesLost;        // 1 from a failed slice to the next slice's first macroblock
    int32_t lostPending;       // lost macroblocks of the current picture not yet concealed
    uint32_t anchorsDecoded;   // I and P pictures decoded: 0 while the references are black
    CxDct* idct;
    const MotionKernels* kernels;
    // Where the general build has no SSE (i686), the macroblock loops clear
    // their coded blocks in one call and fill flat blocks through these.
    const BlockStores& blockStores = SelectBlockStores(CxSystemInfo.cpuFeatures);

    // Transforms of DC blocks with mismatch control (block[0] = key, block[63]
    // = 1, zeros elsewhere); a key outside the int16 range marks an empty slot.
    static constexpr int32_t kDcCacheBits = 8;
    int32_t dcCacheKey[1 << kDcCacheBits];
    alignas(16) int16_t dcCache[1 << kDcCacheBits][64];
    // Of vectorRange[s][t] (ShortMotionCode), by the window's first 7 bits,
    // for the r_size in motionCodesRsize (-1: not made).
    ShortMotionCode motionCodes[2][2][1 << 7];
    int32_t motionCodesRsize[2][2] = {{-1, -1}, {-1, -1}};
};
