// Field pictures (ISO/IEC 13818-2 6.1.1.4, 7.6.3): the decode of a frame
// coded as two fields, the field's macroblock reconstruction (field, 16 x 8
// and dual-prime prediction from either parity), the zero-vector copies of
// skipped and lost field macroblocks, and the completion of a frame whose
// second field is missing. No failure paths: header errors are caught here
// and every prediction is clamped to the coded field.
//
// A field is addressed as a picture of its own with twice the line pitch:
// field f of a frame starts at frame line f, and its line i is frame line
// 2i + f, in luma and chroma alike.
#include <cstdio>

#include "fieldpair.h"
#include "motion_geometry.h"
#include "mpgmotion.h"
#include "mviddec.h"

using motion::ClampedOffset;
using motion::HalfAway;
using motion::SplitVector;
using motion::VectorParts;
using motion::WriteBlocks;

bool MpegVideoDecoder::DecodeFieldPicture(PictureBuffer& out) {
    const PictureHeader first = pic;
    DecodeSlices();
    uint32_t concealed = concealedMacroblocks;
    if (DecodeSecondField()) {
        concealed += concealedMacroblocks;
    } else {
        // The picture after the field (if any) is not its partner: it stays
        // for the next call, and the frame is made whole from this field.
        pic = first;
        CompleteLoneField();
        concealed += static_cast<uint32_t>(PictureMbCount());
    }
    concealedMacroblocks = concealed;
    ++picturesDecoded;
    UpdateReferences();
    DescribeOutput(out);
    // The frame is described by its first field: its coding type is the
    // frame's, its structure tells which field comes first.
    out.picture_coding_type = first.picture_coding_type;
    out.picture_structure = first.picture_structure;
    out.top_field_first = first.top_field_first;
    out.repeat_first_field = first.repeat_first_field;
    out.progressive_frame = seq.progressive_sequence ? 1 : first.progressive_frame;
    return true;
}

// With the read position after the first field's slices: decodes the next
// picture when it is the first field's partner. Start codes that cannot
// begin a frame (user data, extensions) are passed over on the way, as the
// coded-picture queue passes over them. False (pic as it was, the read
// position anywhere) when there is none or its headers fail.
bool MpegVideoDecoder::DecodeSecondField() {
    for (;;) {
        if (!synced || BitsLeft() < 32)
            return false;
        const uint32_t code = PeekBits(32);
        if (code == (0x100u | kPictureStartCode))
            break;
        if ((code >> 8) != 1 || (code & 0xFF) == kSequenceHeaderCode ||
            (code & 0xFF) == kGroupStartCode || (code & 0xFF) == kSequenceEndCode)
            return false;
        try {
            SkipBits(32);
            NextStartCode();
        } catch (...) {
            return false;
        }
    }
    const uint64_t at = BytePosition() - buffer.offset;
    if (at > buffer.length)
        return false;
    const CodedPictureKind firstKind{pic.picture_coding_type, pic.picture_structure};
    CodedPictureKind kind;
    if (PeekPictureKind(buffer.data + at, buffer.data + buffer.length, &kind) !=
            PictureKindPeek::kKnown ||
        !CompletesFieldPair(firstKind, kind))
        return false;
    const PictureHeader first = pic;
    try {
        ParseHeaders();
    } catch (...) {
        std::fputs("Error occurred during picture decoding!!!\n", stdout);
        pic = first;
        return false;
    }
    const CodedPictureKind parsed{pic.picture_coding_type, pic.picture_structure};
    if (!CompletesFieldPair(firstKind, parsed)) {
        pic = first;
        return false;
    }
    secondField = 1;
    DecodeSlices();
    secondField = 0;
    return true;
}

void MpegVideoDecoder::CompleteLoneField() {
    const int32_t missing = pic.picture_structure == kTopField ? 1 : 0;
    InterpolateField(missing, 0, seq.mbWidth * 16, 0, seq.mbHeight * 16);
}

// Each line of field `parity` in columns x .. x + width - 1 and frame lines
// top .. bottom - 1 (luma units) becomes the mean of the other field's lines
// above and below it (the nearer one alone at the top and bottom of the
// frame).
void MpegVideoDecoder::InterpolateField(int32_t parity, int32_t x, int32_t width, int32_t top,
                                        int32_t bottom) {
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t sx = p ? seq.chromaShiftX : 0, sy = p ? seq.chromaShiftY : 0;
        const int32_t pitch = kPictureStride >> sx;
        const int32_t lines = (seq.mbHeight * 16) >> sy;
        const int32_t cx = x >> sx, cw = width >> sx;
        uint8_t* const plane = current[p];
        for (int32_t y = (top >> sy) + parity; y < bottom >> sy; y += 2) {
            const uint8_t* a = plane + (y > 0 ? y - 1 : y + 1) * pitch + cx;
            const uint8_t* b = plane + (y + 1 < lines ? y + 1 : y - 1) * pitch + cx;
            uint8_t* d = plane + y * pitch + cx;
            for (int32_t i = 0; i < cw; ++i)
                d[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
        }
    }
}

uint8_t** MpegVideoDecoder::FieldReference(int32_t s, int32_t sel) const {
    if (s)
        return backward;
    const int32_t parity = pic.picture_structure == kBottomField;
    if (secondField && pic.picture_coding_type == kPPicture && sel != parity)
        return current;
    return forward;
}

void MpegVideoDecoder::ConcealFieldMacroblocks(int32_t first, int32_t last) {
    const MotionKernels& k = *kernels;
    const int32_t sx = seq.chromaShiftX, sy = seq.chromaShiftY;
    const int32_t parity = pic.picture_structure == kBottomField;
    const int32_t lp = 2 * kPictureStride, cp = 2 * (kPictureStride >> sx);
    const int32_t wideC = sx == 0;
    // A lost macroblock of an intra frame's second field: the first field
    // shows the same moment, the reference an older one.
    const bool fromFirstField = secondField && pic.picture_coding_type == kIPicture;
    for (int32_t a = first; a <= last; ++a) {
        const int32_t x = (a % seq.mbWidth) * 16, y = (a / seq.mbWidth) * 16;
        if (fromFirstField) {
            InterpolateField(parity, x, 16, 2 * y, 2 * y + 32);
            continue;
        }
        const int32_t lo = parity * (lp / 2) + y * lp + x;
        k.predict[1][0][0](current[0] + lo, lp, forward[0] + lo, lp, 16);
        const int32_t co = parity * (cp / 2) + (y >> sy) * cp + (x >> sx);
        if (wideC) {
            k.predict[1][0][0](current[1] + co, cp, forward[1] + co, cp, 16 >> sy);
            k.predict[1][0][0](current[2] + co, cp, forward[2] + co, cp, 16 >> sy);
        } else {
            k.predictTwo[0][0](current[1] + co, current[2] + co, forward[1] + co, forward[2] + co,
                               cp, 16 >> sy);
        }
    }
}

// Chroma420 as in ReconstructMacroblockIn.
template <bool Chroma420> void MpegVideoDecoder::ReconstructFieldMacroblockIn() {
    const int32_t sx = Chroma420 ? 1 : seq.chromaShiftX, sy = Chroma420 ? 1 : seq.chromaShiftY;
    const MotionKernels& k = *kernels;
    const int32_t parity = pic.picture_structure == kBottomField;
    // Pitches of one field; a field starts one frame line down for parity 1.
    const int32_t lp = 2 * kPictureStride;
    const int32_t cp = 2 * (kPictureStride >> sx);
    const int32_t x0 = mb.mbCol * 16;
    const int32_t y0 = slice.mbRow * 16; // field lines
    const int32_t cx0 = x0 >> sx;
    const int32_t cy0 = y0 >> sy;
    uint8_t* const dY = current[0] + parity * (lp / 2) + y0 * lp + x0;
    uint8_t* const dCb = current[1] + parity * (cp / 2) + cy0 * cp + cx0;
    uint8_t* const dCr = current[2] + parity * (cp / 2) + cy0 * cp + cx0;
    const int32_t bpm = Chroma420 ? 6 : seq.blocksPerMb;
    // Field pictures have no field DCT: block j covers 8 field lines.
    auto lumaOffset = [&](int32_t j) { return 8 * (j >> 1) * lp + 8 * (j & 1); };
    auto chromaOffset = [&](int32_t j) { return 8 * ((j >> 1) & 1) * cp + ((j & 8) >> sx); };
    const BlockWriter<true> writeIntra{this};
    const BlockWriter<false> addResidual{this};

    const int32_t flags = mb.mbFlags;
    if (flags & kMbIntra) {
        WriteBlocks(writeIntra, 0xFFF, bpm, dY, lp, dCb, dCr, cp, lumaOffset, chromaOffset);
        return;
    }

    const bool isP = pic.picture_coding_type == kPPicture;
    const bool useF = (flags & kMbMotionForward) || isP;
    const bool useB = (flags & kMbMotionBackward) != 0;
    if (!useF && !useB)
        return;

    const int32_t W = seq.mbWidth * 16;
    const int32_t H = PictureMbHeight() * 16; // field lines
    const int32_t CW = W >> sx;
    const int32_t CH = H >> sy;
    const int32_t wideC = sx == 0;
    const int32_t ccols = wideC ? 16 : 8;
    const int32_t subX = Chroma420 ? 2 : seq.chromaSubsamplingX;
    const int32_t subY = Chroma420 ? 2 : seq.chromaSubsamplingY;

    // rows luma lines of the macroblock from field line row0 on (0, or 8
    // for the lower half of 16 x 8), predicted from field sel of ref.
    auto predict = [&](uint8_t** ref, const int32_t* v, int32_t sel, int32_t row0, int32_t rows,
                       int32_t avg) {
        const VectorParts q = SplitVector(v, subX, subY);
        const int32_t ix = q.ix, hx = q.hx, iy = q.iy, hy = q.hy;
        const int32_t cix = q.cix, chx = q.chx, ciy = q.ciy, chy = q.chy;
        const int32_t crows = rows >> sy, crow0 = row0 >> sy;
        const int32_t lo =
            sel * (lp / 2) + ClampedOffset<1>(lp, W, H, x0 + ix, y0 + row0 + iy, 16, rows, hx, hy);
        k.predict[1][hx * 2 + hy][avg](dY + row0 * lp, lp, ref[0] + lo, lp, rows);
        const int32_t co =
            sel * (cp / 2) +
            ClampedOffset<1>(cp, CW, CH, cx0 + cix, cy0 + crow0 + ciy, ccols, crows, chx, chy);
        const int32_t h = chx * 2 + chy, d = crow0 * cp;
        if (wideC) {
            k.predict[1][h][avg](dCb + d, cp, ref[1] + co, cp, crows);
            k.predict[1][h][avg](dCr + d, cp, ref[2] + co, cp, crows);
        } else {
            // Cb and Cr with one offset: one pair call.
            k.predictTwo[h][avg](dCb + d, dCr + d, ref[1] + co, ref[2] + co, cp, crows);
        }
    };

    if (isP && !(flags & kMbMotionForward)) {
        // No motion compensation: the same-parity field, zero vector.
        static const int32_t zero[2] = {0, 0};
        predict(FieldReference(0, parity), zero, parity, 0, 16, 0);
    } else if (mb.field_motion_type == kFieldMotionDualPrime) {
        // Dual prime: the same-parity field with the coded vector, averaged
        // with the opposite-parity field with the derived one, whose
        // vertical part moves half a frame line towards this field.
        const int32_t* v0 = mb.vector[0][0];
        int32_t* const v1 = mb.vector[2][0];
        v1[0] = HalfAway(v0[0]) + mb.dmvector[0];
        v1[1] = HalfAway(v0[1]) + mb.dmvector[1] + (parity ? 1 : -1);
        predict(FieldReference(0, parity), v0, parity, 0, 16, 0);
        predict(FieldReference(0, parity ^ 1), v1, parity ^ 1, 0, 16, 1);
    } else {
        const bool halves = mb.field_motion_type == kFieldMotion16x8;
        int32_t avg = 0;
        for (int32_t s = 0; s < 2; ++s) {
            if (!(s ? useB : useF))
                continue;
            const int32_t sel0 = mb.motion_vertical_field_select[0][s];
            if (halves) {
                const int32_t sel1 = mb.motion_vertical_field_select[1][s];
                predict(FieldReference(s, sel0), mb.vector[0][s], sel0, 0, 8, avg);
                predict(FieldReference(s, sel1), mb.vector[1][s], sel1, 8, 8, avg);
            } else {
                predict(FieldReference(s, sel0), mb.vector[0][s], sel0, 0, 16, avg);
            }
            avg = 1;
        }
    }

    if (mb.cbp)
        WriteBlocks(addResidual, mb.cbp, bpm, dY, lp, dCb, dCr, cp, lumaOffset, chromaOffset);
}

template void MpegVideoDecoder::ReconstructFieldMacroblockIn<true>();
template void MpegVideoDecoder::ReconstructFieldMacroblockIn<false>();
