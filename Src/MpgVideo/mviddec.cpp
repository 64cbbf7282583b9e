// The decoding engine: construction and the picture store, the per-picture
// driver with its slice loop and recovery, and the slice and macroblock layer.
#include "mviddec.h"

#include <cstdio>
#include <utility>

#include "dct.h"
#include "mpgblock.h"
#include "mpgmotion.h"

namespace {

constexpr uint32_t kPlaneBytes = kPictureStride * kMaxPictureHeight; // 0x6C000
constexpr uint32_t kPlaneAlignment = 32;
// Macroblocks before a slice error that are concealed with it.
constexpr int32_t kSuspectMacroblocks = 2;

[[noreturn]] void ThrowParseError(uint32_t line) {
    throw CxException(kCxLibraryError, kCxErrMpegParse, __FILE__, line);
}

#define LM_PARSE_ERROR() ThrowParseError(__LINE__)

} // namespace

void* MpegVideoDecoder::operator new(size_t size) noexcept {
    return CxAllocateObjectMemory(size);
}

void MpegVideoDecoder::operator delete(void* object, size_t size) noexcept {
    CxReleaseObjectMemory(object, size);
}

MpegVideoDecoder::MpegVideoDecoder(uint32_t, uint32_t, uint32_t displayOrder_)
    : coefficientTable(nullptr), vlc(nullptr), frames(), forward(nullptr), current(nullptr),
      backward(nullptr), lastDecoded(nullptr), output(nullptr), frameSequence(), sequenceInForce(),
      picturesDecoded(0), displayOrder(displayOrder_), concealedMacroblocks(0), motion(),
      pictureSerial(0), sliceFirstMb(0), sliceFirstAddress(-1), sliceRepeats(0), sliceOverran(0),
      coveredMbAddress(-1), sliceCoveredStart(-1), slicesLost(0), lostPending(0), anchorsDecoded(0),
      idct(nullptr), kernels(nullptr) {
    scan = zigzagScan;
    vlc = &GetEngineVlcTables();
    coefficientTable = &vlc->dctZero;
    shortIncrement.Build(vlc->addressIncrement);
    shortMotion.Build(vlc->motion);
    shortCbp.Build(vlc->cbp);
    for (int32_t f = 0; f < 3; ++f) {
        for (int32_t p = 0; p < 3; ++p) {
            CxAlignedBuffer& b = planeMemory[3 * f + p];
            b.Allocate(kPlaneBytes, kPlaneAlignment);
            std::memset(b.Data(), p == 0 ? 16 : 128, kPlaneBytes);
            frames[f][p] = b.Data();
        }
    }
    forward = frames[0];
    current = frames[1];
    backward = frames[2];
    lastDecoded = output = frames[1];
    kernels = &SelectMotionKernels();
    std::memset(mb.blocks, 0, sizeof(mb.blocks));
    for (int32_t& k : dcCacheKey)
        k = 0x10000;
    std::memset(dcCache, 0, sizeof(dcCache));
    idct = CreateIdct();
    ResetSync();
}

MpegVideoDecoder::~MpegVideoDecoder() {
    if (idct)
        idct->Release();
}

void MpegVideoDecoder::SetInput(const uint8_t* data, uint32_t length, uint32_t, uint32_t,
                                uint32_t) {
    Attach(StreamBuffer{data, length, 0});
}

// The store holds 768 x 576 luma samples and full-size chroma planes; a
// sequence whose coded size or chroma format does not fit is refused. The
// derived counts are checked against the sizes, so that no stale count lets
// a picture through.
bool MpegVideoDecoder::PictureFits() const {
    if (seq.chroma_format < 1 || seq.chroma_format > 3)
        return false;
    if (seq.horizontal_size < 1 || seq.horizontal_size > kMaxPictureWidth ||
        seq.vertical_size < 1 || seq.vertical_size > kMaxPictureHeight)
        return false;
    const int32_t mbHeight = seq.progressive_sequence ? (seq.vertical_size + 15) >> 4
                                                      : ((seq.vertical_size + 31) >> 5) * 2;
    if (seq.mbWidth != (seq.horizontal_size + 15) >> 4 || seq.mbHeight != mbHeight)
        return false;
    if (seq.mbWidth * 16 > kMaxPictureWidth || seq.mbHeight * 16 > kMaxPictureHeight)
        return false;
    if (seq.chromaShiftX != (seq.chroma_format == 3 ? 0 : 1) ||
        seq.chromaShiftY != (seq.chroma_format == 1 ? 1 : 0))
        return false;
    return seq.mbCount == seq.mbWidth * seq.mbHeight &&
           seq.blocksPerMb == blocksPerMacroblock[seq.chroma_format];
}

void MpegVideoDecoder::SetQuantiserScale(int32_t code) {
    quantizer->SetScale(quantiserScaleTable[code & 31][pic.q_scale_type ? 1 : 0]);
}

bool MpegVideoDecoder::DecodePicture(PictureBuffer& out) {
    try {
        ParseHeaders();
        const int32_t type = pic.picture_coding_type;
        if (!PictureFits() || type < kIPicture || type > kDPicture ||
            pic.picture_structure < kTopField)
            LM_PARSE_ERROR();
    } catch (...) {
        // Nothing of the picture was decoded; the references stay as they were.
        std::fputs("Error occurred during picture decoding!!!\n", stdout);
        return false;
    }
    StampCurrentFrame();
    if (pic.picture_structure != kFramePicture)
        return DecodeFieldPicture(out);
    DecodeSlices();
    ++picturesDecoded;
    UpdateReferences();
    DescribeOutput(out);
    return true;
}

void MpegVideoDecoder::DecodeSlices() {
    mb.prevMbAddress = -1;
    coveredMbAddress = -1;
    slicesLost = 0;
    lostPending = 0;
    concealedMacroblocks = 0;
    ++pictureSerial;
    const int32_t type = pic.picture_coding_type;
    // The newest anchor becomes the forward reference; UpdateReferences
    // completes the rotation, and nothing between the two throws.
    if ((type == kIPicture || type == kPPicture) && !secondField)
        std::swap(forward, backward);
    // A B picture after the first anchor alone (the anchor before it was
    // lost) predicts from that anchor in both directions, not from the
    // store's initial black frame.
    uint8_t** const forwardKept = forward;
    if (type == kBPicture && anchorsDecoded == 1)
        forward = backward;
    quantizer->intraDcMult = pic.intraDcMult;
    SetVectorRanges();
    try {
        for (;;) {
            try {
                DecodeSlice();
            } catch (...) {
                std::fputs("Attempting to resync on next slice\n", stdout);
                slicesLost = 1;
                // What the slice decoded just before the error was noticed is
                // suspect: the last kSuspectMacroblocks before the error are
                // lost (an error shows a few macroblocks after the damage;
                // more lost costs more than it saves). A slice that ran past
                // the picture's end holds data from elsewhere, no one knows
                // from where: all of it is lost. In a new slice they join the
                // gap before the next one; what a repeated slice wrote over
                // earlier macroblocks is concealed.
                const int32_t kept = sliceOverran ? -1 : mb.prevMbAddress - kSuspectMacroblocks;
                if (sliceRepeats) {
                    const int32_t first = kept >= sliceFirstAddress ? kept + 1 : sliceFirstAddress;
                    if (mb.prevMbAddress >= first)
                        ConcealLost(first, mb.prevMbAddress);
                } else if (coveredMbAddress > sliceCoveredStart) {
                    coveredMbAddress = kept > sliceCoveredStart ? kept : sliceCoveredStart;
                }
                mb.prevMbAddress = coveredMbAddress;
            }
            if (BitsLeft() < 32)
                break;
            uint32_t c;
            try {
                c = NextStartCode();
            } catch (...) {
                break;
            }
            // A sequence end code ends the frame (no second field pairs
            // across it) and nothing more: a stream that goes on with a GOP
            // or a picture of the same sequence goes on decoding, and a new
            // sequence header is parsed as any other.
            if (c == kPictureStartCode || c > kSliceStartCodeLast)
                break;
        }
    } catch (...) {
        // Only the bit reader's plumbing gets here; the picture stands.
    }
    const int32_t mbCount = PictureMbCount();
    const int32_t covered = coveredMbAddress;
    if (covered + 1 != mbCount) {
        std::printf("Skipped (?) macroblocks follow last slice in picture %lu\n",
                    static_cast<unsigned long>(picturesDecoded));
        if (type >= kIPicture && type <= kBPicture) {
            // Lost as between slices (MPEG-1 P and B pictures may end on
            // skipped macroblocks).
            if (slicesLost || isMpeg2 || type == kIPicture) {
                ConcealLost(covered + 1, mbCount - 1);
            } else {
                // The rest of the picture shows the forward reference, as
                // skipped P macroblocks do.
                concealedMacroblocks += static_cast<uint32_t>(mbCount - 1 - covered);
                ConcealMacroblocks(covered + 1, mbCount - 1);
            }
        }
    }
    if (lostPending)
        ConcealPending();
    forward = forwardKept;
}

void MpegVideoDecoder::ConcealPending() {
    const bool intra = pic.picture_coding_type == 1;
    // An intra frame's second field falls back on ConcealFieldMacroblocks,
    // which takes the lines of the first field.
    const bool temporal =
        !intra || secondField || (anchorsDecoded > 0 && ReferenceResemblesPicture());
    // Concealment vectors of an intra picture point into the forward
    // reference, which holds a picture once an anchor was decoded.
    const int32_t directions =
        intra ? (anchorsDecoded > 0 ? kMbMotionForward : 0) : kMbMotionForward | kMbMotionBackward;
    const int32_t count = PictureMbCount();
    for (int32_t a = 0; a < count; ++a) {
        MacroblockMotion& m = motion[a];
        if (m.picture != pictureSerial || !(m.directions & kMotionLost))
            continue;
        MacroblockMotion guess;
        if (directions && GuessMotion(a, directions, guess)) {
            PredictWith(a, guess);
            m = guess;
        } else if (temporal) {
            ConcealMacroblocks(a, a);
            m = ZeroMotion();
        } else {
            InterpolateMacroblock(a);
            m.directions = 0;
        }
    }
    lostPending = 0;
}

// Whether the intact macroblocks of the current picture lie closer to the
// forward reference at the same place than to their own neighbourhood: a
// mean absolute luma difference below 10 levels, on up to 64 macroblocks.
bool MpegVideoDecoder::ReferenceResemblesPicture() const {
    const int32_t count = PictureMbCount();
    // A field's lines are every other frame line from its parity's on.
    const int32_t field = pic.picture_structure != kFramePicture;
    const int32_t first = pic.picture_structure == kBottomField ? kPictureStride : 0;
    const int32_t pitch = kPictureStride << field;
    int32_t intact = 0;
    for (int32_t a = 0; a < count; ++a)
        if (!(motion[a].picture == pictureSerial && (motion[a].directions & kMotionLost)))
            ++intact;
    if (intact == 0)
        return true;
    const int32_t step = intact / 64 + 1;
    uint64_t difference = 0, samples = 0;
    int32_t seen = 0;
    for (int32_t a = 0; a < count; ++a) {
        if (motion[a].picture == pictureSerial && (motion[a].directions & kMotionLost))
            continue;
        if (seen++ % step)
            continue;
        const int32_t x = (a % seq.mbWidth) * 16, y = (a / seq.mbWidth) * 16;
        for (int32_t r = 0; r < 16; r += 2) {
            const uint8_t* c = current[0] + first + (y + r) * pitch + x;
            const uint8_t* f = forward[0] + first + (y + r) * pitch + x;
            for (int32_t i = 0; i < 16; ++i)
                difference += static_cast<uint32_t>(c[i] > f[i] ? c[i] - f[i] : f[i] - c[i]);
            samples += 16;
        }
    }
    return difference < 10 * samples;
}

// Each column of the macroblock runs linearly from the line above the loss
// to the first line below it that a slice delivered; one side alone is
// repeated, and with neither the picture's mid-grey stands.
void MpegVideoDecoder::InterpolateMacroblock(int32_t address) {
    const int32_t col = address % seq.mbWidth, row = address / seq.mbWidth;
    const int32_t mbHeight = PictureMbHeight();
    const int32_t field = pic.picture_structure != kFramePicture;
    const int32_t parity = pic.picture_structure == kBottomField;
    int32_t below = row + 1;
    while (below < mbHeight) {
        const MacroblockMotion& m = motion[below * seq.mbWidth + col];
        if (!(m.picture == pictureSerial && (m.directions & kMotionLost)))
            break;
        ++below;
    }
    const bool haveBelow = below < mbHeight;
    for (int32_t p = 0; p < 3; ++p) {
        const int32_t sx = p ? seq.chromaShiftX : 0, sy = p ? seq.chromaShiftY : 0;
        // A field: its own lines, every other one of the frame.
        const int32_t pitch = (kPictureStride >> sx) << field;
        const int32_t w = 16 >> sx, h = 16 >> sy;
        uint8_t* const plane = current[p] + parity * (kPictureStride >> sx);
        const int32_t x0 = col * w, y0 = row * h;
        const int32_t top = y0 - 1;       // line above the loss, or -1
        const int32_t bottom = below * h; // first line after it
        for (int32_t i = 0; i < w; ++i) {
            const int32_t a = top >= 0 ? plane[top * pitch + x0 + i] : -1;
            const int32_t b = haveBelow ? plane[bottom * pitch + x0 + i] : -1;
            for (int32_t r = 0; r < h; ++r) {
                int32_t v;
                if (a >= 0 && b >= 0) {
                    const int32_t span = bottom - top, at = y0 + r - top;
                    v = (a * (span - at) + b * at + span / 2) / span;
                } else {
                    v = a >= 0 ? a : b >= 0 ? b : (p ? 128 : 128);
                }
                plane[(y0 + r) * pitch + x0 + i] = static_cast<uint8_t>(v);
            }
        }
    }
}

void MpegVideoDecoder::UpdateReferences() {
    lastDecoded = current;
    const int32_t type = pic.picture_coding_type;
    if (type == kIPicture || type == kPPicture) {
        ++anchorsDecoded;
        current = backward;
        backward = lastDecoded;
    }
    if (!displayOrder)
        output = lastDecoded;
    else if (type == kBPicture)
        output = lastDecoded;
    else if (type == kIPicture || type == kPPicture)
        output = forward;
}

void MpegVideoDecoder::StampCurrentFrame() {
    FrameSequence& s = sequenceInForce;
    s.width = seq.horizontal_size;
    s.height = seq.vertical_size;
    s.chroma_format = seq.chroma_format;
    s.isMpeg2 = isMpeg2;
    s.aspect_ratio_information = seq.aspect_ratio_information;
    s.frameRateNumerator = seq.frameRateNumerator;
    s.frameRateDenominator = seq.frameRateDenominator;
    s.frame_rate_extension_n = seq.frame_rate_extension_n;
    s.frame_rate_extension_d = seq.frame_rate_extension_d;
    frameSequence[FrameIndex(current)] = s;
}

const FrameSequence& MpegVideoDecoder::OutputSequence() const {
    const FrameSequence& s = frameSequence[FrameIndex(output)];
    return s.width ? s : sequenceInForce;
}

// Size and chroma format are those of the output frame's own sequence, which
// its planes were laid out for; the other fields describe the picture just
// decoded.
void MpegVideoDecoder::DescribeOutput(PictureBuffer& out) const {
    const FrameSequence& s = OutputSequence();
    out.planes = output;
    // The store's bounds have the last word on what a reader may touch.
    out.width = s.width < kMaxPictureWidth ? s.width : kMaxPictureWidth;
    out.height = s.height < kMaxPictureHeight ? s.height : kMaxPictureHeight;
    out.stride = kPictureStride;
    out.chroma_format = s.chroma_format;
    out.progressive_sequence = seq.progressive_sequence;
    out.progressive_frame = seq.progressive_sequence ? 1 : pic.progressive_frame;
    out.top_field_first = pic.top_field_first;
    out.repeat_first_field = pic.repeat_first_field;
    out.picture_coding_type = pic.picture_coding_type;
    out.picture_structure = pic.picture_structure;
}

void MpegVideoDecoder::ConcealMacroblocks(int32_t first, int32_t last) {
    if (pic.picture_structure != kFramePicture) {
        ConcealFieldMacroblocks(first, last);
        return;
    }
    const MotionKernels& k = *kernels;
    const int32_t sx = seq.chromaShiftX;
    const int32_t sy = seq.chromaShiftY;
    const int32_t cp = kPictureStride >> sx;
    const int32_t wideC = sx == 0;
    // Subsampled chroma: the three planes by one call.
    const PredictMacroblockFn copy = k.predictMacroblock[sy == 0][0][0][0];
    for (int32_t a = first; a <= last; ++a) {
        const int32_t x = (a % seq.mbWidth) * 16;
        const int32_t y = (a / seq.mbWidth) * 16;
        const int32_t lo = y * kPictureStride + x;
        const int32_t co = (y >> sy) * cp + (x >> sx);
        if (!wideC) {
            copy(current[0] + lo, current[1] + co, current[2] + co, forward[0] + lo,
                 forward[1] + co, forward[2] + co);
            continue;
        }
        k.predict[1][0][0](current[0] + lo, kPictureStride, forward[0] + lo, kPictureStride, 16);
        k.predict[1][0][0](current[1] + co, cp, forward[1] + co, cp, 16 >> sy);
        k.predict[1][0][0](current[2] + co, cp, forward[2] + co, cp, 16 >> sy);
    }
}

MpegVideoDecoder::MacroblockMotion MpegVideoDecoder::ZeroMotion() const {
    const int32_t parity = pic.picture_structure == kBottomField;
    return MacroblockMotion{pictureSerial, kMbMotionForward, {{0, 0}, {0, 0}}, {parity, parity}};
}

void MpegVideoDecoder::RecordMotion(int32_t address) {
    RecordMotionIn(address, pic.picture_structure != kFramePicture);
}

inline void MpegVideoDecoder::RecordMotionIn(int32_t address, bool field) {
    MacroblockMotion& m = motion[address];
    m.picture = pictureSerial;
    const int32_t flags = mb.mbFlags;
    const int32_t parity = pic.picture_structure == kBottomField;
    if (flags & kMbIntra) {
        // Concealment motion vectors are frame vectors in a frame picture,
        // field vectors with their field select in a field picture.
        m.directions = pic.concealment_motion_vectors ? kMbMotionForward : 0;
        m.vector[0][0] = mb.vector[0][0][0];
        m.vector[0][1] = mb.vector[0][0][1];
        m.select[0] = mb.motion_vertical_field_select[0][0];
        return;
    }
    m.directions = flags & (kMbMotionForward | kMbMotionBackward);
    if (pic.picture_coding_type == kPPicture)
        m.directions |= kMbMotionForward; // no MC: the zero vector
    if (field) {
        const bool noMc = pic.picture_coding_type == kPPicture && !(flags & kMbMotionForward);
        for (int32_t s = 0; s < 2; ++s) {
            const int32_t(*v)[2][2] = mb.vector;
            if (noMc) {
                m.vector[s][0] = m.vector[s][1] = 0;
                m.select[s] = parity;
            } else if (mb.field_motion_type == kFieldMotion16x8) {
                // The two halves' mean, from the upper half's field.
                m.vector[s][0] = (v[0][s][0] + v[1][s][0]) >> 1;
                m.vector[s][1] = (v[0][s][1] + v[1][s][1]) >> 1;
                m.select[s] = mb.motion_vertical_field_select[0][s];
            } else {
                // Field prediction; dual prime: the same-parity vector.
                m.vector[s][0] = v[0][s][0];
                m.vector[s][1] = v[0][s][1];
                m.select[s] = mb.field_motion_type == kFieldMotionDualPrime
                                  ? parity
                                  : mb.motion_vertical_field_select[0][s];
            }
        }
        return;
    }
    const int32_t(*v)[2][2] = mb.vector;
    switch (mb.frame_motion_type) {
    case 1: // two field vectors: their mean, vertical in frame lines
        for (int32_t s = 0; s < 2; ++s) {
            m.vector[s][0] = (v[0][s][0] + v[1][s][0]) >> 1;
            m.vector[s][1] = v[0][s][1] + v[1][s][1];
        }
        break;
    case 3: // dual prime: the same-parity field vector
        for (int32_t s = 0; s < 2; ++s) {
            m.vector[s][0] = v[0][s][0];
            m.vector[s][1] = 2 * v[0][s][1];
        }
        break;
    default:
        std::memcpy(m.vector, v[0], sizeof m.vector);
        break;
    }
}

void MpegVideoDecoder::ConcealLost(int32_t first, int32_t last) {
    const int32_t type = pic.picture_coding_type;
    if (first > last || type < kIPicture || type > kBPicture)
        return;
    concealedMacroblocks += static_cast<uint32_t>(last - first + 1);
    for (int32_t a = first; a <= last; ++a)
        motion[a] = MacroblockMotion{pictureSerial, kMotionLost, {{0, 0}, {0, 0}}, {0, 0}};
    lostPending += last - first + 1;
}

bool MpegVideoDecoder::GuessMotion(int32_t address, int32_t directions,
                                   MacroblockMotion& guess) const {
    const int32_t w = seq.mbWidth;
    const int32_t count = PictureMbCount();
    auto usable = [&](int32_t at) -> const MacroblockMotion* {
        if (at < 0 || at >= count)
            return nullptr;
        const MacroblockMotion& m = motion[at];
        if (m.picture != pictureSerial || (m.directions & kMotionLost) ||
            !(m.directions & directions))
            return nullptr;
        return &m;
    };
    const MacroblockMotion* above = usable(address - w);
    const MacroblockMotion* below = usable(address + w);
    if (!above && !below)
        return false;
    guess = above ? *above : *below;
    guess.directions &= directions;
    // Field vectors are averaged only when they point into the same fields.
    const bool sameFields = pic.picture_structure == kFramePicture ||
                            (above && below && above->select[0] == below->select[0] &&
                             above->select[1] == below->select[1]);
    if (above && below && sameFields && (below->directions & directions) == guess.directions) {
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t t = 0; t < 2; ++t)
                guess.vector[s][t] = (above->vector[s][t] + below->vector[s][t]) >> 1;
    }
    return true;
}

void MpegVideoDecoder::PredictWith(int32_t address, const MacroblockMotion& m) {
    // The macroblock state that carries over to the next coded macroblock.
    const int32_t flags = mb.mbFlags, motionType = mb.frame_motion_type, cbp = mb.cbp;
    const int32_t fieldMotionType = mb.field_motion_type;
    const int32_t col = mb.mbCol, row = slice.mbRow;
    int32_t vector[2][2], select[2][2];
    std::memcpy(vector, mb.vector[0], sizeof vector);
    std::memcpy(select, mb.motion_vertical_field_select, sizeof select);
    mb.mbFlags = m.directions & (kMbMotionForward | kMbMotionBackward);
    mb.frame_motion_type = kFrameMotionFrame;
    mb.field_motion_type = kFieldMotionField;
    mb.motion_vertical_field_select[0][0] = m.select[0];
    mb.motion_vertical_field_select[0][1] = m.select[1];
    mb.cbp = 0;
    std::memcpy(mb.vector[0], m.vector, sizeof m.vector);
    mb.mbCol = address % seq.mbWidth;
    slice.mbRow = address / seq.mbWidth;
    ReconstructMacroblock();
    std::memcpy(mb.vector[0], vector, sizeof vector);
    std::memcpy(mb.motion_vertical_field_select, select, sizeof select);
    mb.mbFlags = flags;
    mb.frame_motion_type = motionType;
    mb.field_motion_type = fieldMotionType;
    mb.cbp = cbp;
    mb.mbCol = col;
    slice.mbRow = row;
}

// Macroblocks first..last were not coded: skipped macroblocks, or the gap a
// lost slice left. Each is reconstructed at its own address.
void MpegVideoDecoder::ReconstructSkipped(int32_t first, int32_t last) {
    const int32_t dc = 128 << pic.intra_dc_precision;
    slice.dc_dct_pred[0] = slice.dc_dct_pred[1] = slice.dc_dct_pred[2] = dc;
    const int32_t type = pic.picture_coding_type;
    if (type == kDPicture)
        return;
    if (type == kPPicture) {
        std::memset(mb.PMV, 0, sizeof(mb.PMV));
        std::memset(mb.vector, 0, sizeof(mb.vector));
    }
    if (type != kBPicture) {
        // P: zero-vector copy of the forward reference. I: macroblocks lost
        // from an intra picture are concealed the same way.
        if (type == kPPicture) {
            mb.mbFlags &= ~kMbIntra;
            if (pic.picture_structure == kFramePicture)
                mb.frame_motion_type = kFrameMotionFrame;
            else
                mb.field_motion_type = kFieldMotionField;
        }
        if (pic.picture_structure != kFramePicture) {
            // Same-parity field, zero vector (the motion recorded).
            const int32_t parity = pic.picture_structure == kBottomField;
            mb.motion_vertical_field_select[0][0] = mb.motion_vertical_field_select[0][1] = parity;
        }
        ConcealMacroblocks(first, last);
        for (int32_t a = first; a <= last; ++a)
            RecordMotion(a);
        return;
    }
    // B: the previous macroblock's directions and vectors, frame prediction.
    mb.mbFlags &= ~kMbIntra;
    if (!(mb.mbFlags & (kMbMotionForward | kMbMotionBackward))) {
        // After an intra macroblock (only in damaged streams) there is no
        // direction to take: the forward reference shows instead.
        ConcealMacroblocks(first, last);
        for (int32_t a = first; a <= last; ++a)
            motion[a] = ZeroMotion();
        return;
    }
    if (pic.picture_structure == kFramePicture) {
        // A field-predicted predecessor leaves its vectors in field units;
        // the frame prediction takes the predictors (frame units).
        if (mb.frame_motion_type == kFrameMotionField && isMpeg2) {
            for (int32_t s = 0; s < 2; ++s)
                for (int32_t t = 0; t < 2; ++t)
                    mb.vector[0][s][t] = mb.PMV[0][s][t];
        }
        mb.frame_motion_type = kFrameMotionFrame;
    } else {
        // Field prediction from the reference fields of this field's parity
        // (ISO/IEC 13818-2 7.6.6), with the previous macroblock's vectors.
        mb.field_motion_type = kFieldMotionField;
        const int32_t parity = pic.picture_structure == kBottomField;
        mb.motion_vertical_field_select[0][0] = mb.motion_vertical_field_select[0][1] = parity;
    }
    const int32_t savedCol = mb.mbCol;
    const int32_t savedRow = slice.mbRow;
    const int32_t savedCbp = mb.cbp;
    mb.cbp = 0;
    // ReconstructMacroblock's dispatch, once for the run.
    const bool field = pic.picture_structure != kFramePicture;
    const int32_t chroma = field ? 0 : ChromaKind();
    if (chroma == 1 || chroma == 2) {
        if (chroma == 1)
            PredictSkippedRun<1>(first, last);
        else
            PredictSkippedRun<2>(first, last);
        for (int32_t a = first; a <= last; ++a)
            RecordMotionIn(a, false);
    } else {
        int32_t col = first % seq.mbWidth, row = first / seq.mbWidth;
        for (int32_t a = first; a <= last; ++a) {
            mb.mbCol = col;
            slice.mbRow = row;
            ReconstructMacroblockOf(chroma);
            RecordMotionIn(a, field);
            if (++col == seq.mbWidth) {
                col = 0;
                ++row;
            }
        }
    }
    mb.cbp = savedCbp;
    mb.mbCol = savedCol;
    slice.mbRow = savedRow;
}

void MpegVideoDecoder::DecodeSlice() {
    const int32_t dc = 128 << pic.intra_dc_precision;
    slice.dc_dct_pred[0] = slice.dc_dct_pred[1] = slice.dc_dct_pred[2] = dc;
    std::memset(mb.PMV, 0, sizeof(mb.PMV));
    slice.position.offset = BytePosition();
    sliceCoveredStart = coveredMbAddress;
    sliceFirstAddress = -1;
    sliceRepeats = 0;
    sliceOverran = 0;
    const uint32_t code = GetBits(32);
    slice.slice_vertical_position = static_cast<int32_t>(code & 0xFF);
    // Only slice start codes open a slice (a picture without slices ends
    // here with the code left for the slice loop).
    if ((code >> 8) != 1 ||
        slice.slice_vertical_position < static_cast<int32_t>(kSliceStartCodeFirst) ||
        slice.slice_vertical_position > static_cast<int32_t>(kSliceStartCodeLast)) {
        LM_PARSE_ERROR();
    }
    slice.slice_vertical_position_extension =
        seq.vertical_size > 2800 ? static_cast<int32_t>(GetBits(3)) : 0;
    slice.mbRow =
        (slice.slice_vertical_position_extension << 7) + slice.slice_vertical_position - 1;
    if (slice.mbRow >= PictureMbHeight())
        LM_PARSE_ERROR();
    slice.mbAddress = seq.mbWidth * slice.mbRow - 1;
    slice.mbAddressColumn = -1;
    if (seq.scalableExtensionSeen && seq.scalable_mode == 0)
        slice.priority_breakpoint = static_cast<int32_t>(Read(7));
    slice.quantiser_scale_code = static_cast<int32_t>(Read(5));
    SetQuantiserScale(slice.quantiser_scale_code);
    if (Window() & 0x80000000u) {
        // intra_slice_flag, intra_slice, 7 reserved bits.
        const uint32_t x = Read(9);
        slice.intra_slice_flag = static_cast<int32_t>((x >> 8) & 1);
        slice.intra_slice = static_cast<int32_t>((x >> 7) & 1);
    }
    while (Read1()) // extra_bit_slice, extra_information_slice; then the final 0
        Skip(8);
    sliceFirstMb = 1;
    // The macroblocks read through b; every throw commits it first.
    BitWindow b = TakeWindow();
    sliceChroma = ChromaKind();
    const int32_t type = pic.picture_coding_type;
    const int32_t kind =
        seq.scalable_mode == 1 || seq.scalable_mode == 2
            ? 0
            : type | (pic.picture_structure == kFramePicture ? 4 : 0) | (isMpeg2 ? 8 : 0);
    using Loop = void (MpegVideoDecoder::*)(BitWindow&);
    static constexpr Loop kLoops[16] = {
        &MpegVideoDecoder::DecodeMacroblocks<0>,  &MpegVideoDecoder::DecodeMacroblocks<0>,
        &MpegVideoDecoder::DecodeMacroblocks<0>,  &MpegVideoDecoder::DecodeMacroblocks<0>,
        &MpegVideoDecoder::DecodeMacroblocks<0>,  &MpegVideoDecoder::DecodeMacroblocks<5>,
        &MpegVideoDecoder::DecodeMacroblocks<6>,  &MpegVideoDecoder::DecodeMacroblocks<7>,
        &MpegVideoDecoder::DecodeMacroblocks<0>,  &MpegVideoDecoder::DecodeMacroblocks<9>,
        &MpegVideoDecoder::DecodeMacroblocks<10>, &MpegVideoDecoder::DecodeMacroblocks<11>,
        &MpegVideoDecoder::DecodeMacroblocks<0>,  &MpegVideoDecoder::DecodeMacroblocks<13>,
        &MpegVideoDecoder::DecodeMacroblocks<14>, &MpegVideoDecoder::DecodeMacroblocks<15>,
    };
    (this->*kLoops[kind & 15])(b);
    Commit(b);
}

template <int Kind> void MpegVideoDecoder::DecodeMacroblocks(BitWindow& window) {
    // A local copy stays in this frame; every throw commits the copy.
    BitWindow b = window;
    for (;;) {
        if (b.avail < 23) {
            if (b.avail == 0 && b.p == b.end)
                break;
            MbRefill(b);
        }
        if ((b.Peek() >> 9) == 0)
            break; // 23 zero bits: the next start code, or the buffer's zero tail
        DecodeMacroblockIn<Kind>(b);
    }
    window = b;
}

void MpegVideoDecoder::FailMacroblock(BitWindow b) {
    Commit(b);
    LM_PARSE_ERROR();
}

BitWindow MpegVideoDecoder::MbRefillTail(BitWindow b) {
    b.RefillTail();
    if (b.avail == 0)
        FailPastEnd(b, 1);
    return b;
}

void MpegVideoDecoder::SetVectorRanges() {
    for (int32_t d = 0; d < 2; ++d) {
        for (int32_t t = 0; t < 2; ++t) {
            const int32_t fcode = pic.f_code[d][t];
            VectorRange& v = vectorRange[d][t];
            v.rsize = fcode < 1 ? 0 : fcode - 1;
            v.low = -(16 << v.rsize);
            v.high = (16 << v.rsize) - 1;
            v.range = 32 << v.rsize;
            v.residualMask = (1u << v.rsize) - 1;
            v.delta[16] = 0;
            for (int32_t c = 1; c <= 16; ++c) {
                v.delta[16 + c] = ((c - 1) << v.rsize) + 1;
                v.delta[16 - c] = -v.delta[16 + c];
            }
            // Only the 32-bit window reads them; made again when r_size changes.
            if (BitWindow::kRefilled >= 27 || motionCodesRsize[d][t] == v.rsize)
                continue;
            motionCodesRsize[d][t] = v.rsize;
            ShortMotionCode* const codes = motionCodes[d][t];
            for (uint32_t i = 0; i < sizeof shortMotion.slots / sizeof shortMotion.slots[0]; ++i) {
                const ShortVlc e = shortMotion.slots[i];
                const bool residual = e.length != 0 && e.value != 0;
                codes[i] = {e.value, static_cast<uint8_t>(e.length + (residual ? v.rsize : 0)),
                            static_cast<uint16_t>(residual ? v.residualMask : 0)};
            }
        }
    }
}

int32_t MpegVideoDecoder::ParseIncrementEscapes() {
    int32_t increment = 0;
    for (;;) {
        const uint32_t w = Window();
        const uint32_t b11 = w >> 21;
        if (b11 == 0x0F && Left() >= 11) {
            Skip(11);
        } else if (b11 == 0x08 && Left() >= 11) {
            increment += 33;
            Skip(11);
        } else {
            const DirectVlc& e = vlc->addressIncrement.Lookup(w);
            if (e.length == 0)
                LM_PARSE_ERROR();
            Skip(static_cast<uint32_t>(e.length));
            increment += e.value;
            break;
        }
    }
    return increment;
}

int32_t MpegVideoDecoder::ParseScalableType() {
    const int32_t type = pic.picture_coding_type;
    const int32_t mode = seq.scalable_mode;
    const VlcCode* e = nullptr;
    if (mode == 2 && type >= kIPicture && type <= kBPicture)
        e = GetCode(mbTypeCodesSnr, kMbTypeCountSnr);
    else if (mode == 1 && type == kIPicture)
        e = GetCode(mbTypeCodesSpatialI, kMbTypeCountSpatialI);
    else if (mode == 1 && type == kPPicture)
        e = GetCode(mbTypeCodesSpatialP, kMbTypeCountSpatialP);
    else if (mode == 1 && type == kBPicture)
        e = GetCode(mbTypeCodesSpatialB, kMbTypeCountSpatialB);
    if (!e)
        LM_PARSE_ERROR();
    return e->value;
}

// Kind 0 reads the picture's type, structure and syntax from the headers;
// any other is type | 4 (frame picture) | 8 (MPEG-2) of an I, P or B picture
// outside the scalable modes.
template <int Kind> inline void MpegVideoDecoder::DecodeMacroblockIn(BitWindow& b) {
    constexpr bool kAny = Kind == 0;
    const int32_t type = kAny ? pic.picture_coding_type : Kind & 3;
    const bool frame = kAny ? pic.picture_structure == kFramePicture : (Kind & 4) != 0;
    const bool mpeg2 = kAny ? isMpeg2 != 0 : (Kind & 8) != 0;
    // Address increment; stuffing and escapes have no slot in the table.
    int32_t increment;
    {
        int32_t value;
        uint32_t length;
        LookupVlc(shortIncrement, vlc->addressIncrement, MbPeek(b, 11), value, length);
        if (length != 0) {
            MbSkip(b, length);
            increment = value;
        } else {
            Commit(b);
            increment = ParseIncrementEscapes();
            b = TakeWindow();
        }
    }
    slice.mbAddress += increment;
    const int32_t address = slice.mbAddress;
    if (address >= (frame ? seq.mbCount : seq.mbWidth * (seq.mbHeight >> 1))) {
        sliceOverran = 1;
        FailMacroblock(b);
    }
    if (sliceFirstMb) {
        // A slice over macroblocks this picture already has (a slice sent
        // twice, or one whose row changed) is decoded again over them: the
        // newest data wins. Any other slice begins after them.
        sliceFirstAddress = address;
        sliceRepeats = address <= coveredMbAddress;
        if (sliceRepeats)
            mb.prevMbAddress = address - 1;
    }
    const int32_t prev = sliceFirstMb && !sliceRepeats ? coveredMbAddress : mb.prevMbAddress;
    if (address <= prev)
        FailMacroblock(b);
    if (address - prev > 1) {
        // Within a slice these are skipped macroblocks, which an intra
        // picture cannot have: there the slice has gone astray. Before a
        // slice's first macroblock they are concealed as lost when the slice
        // before failed, and always in MPEG-2, whose slices cover the
        // picture, and in intra pictures; elsewhere in MPEG-1, whose slices
        // may leave gaps by design, they are taken as skipped too.
        if (!sliceFirstMb && (type == kIPicture || type == kDPicture))
            FailMacroblock(b);
        if (sliceFirstMb && (slicesLost || mpeg2 || type == kIPicture))
            ConcealLost(prev + 1, address - 1);
        else
            ReconstructSkipped(prev + 1, address - 1);
    }
    sliceFirstMb = 0;
    if (!sliceRepeats)
        slicesLost = 0;

    // Column and row by counting rather than dividing.
    int32_t col = slice.mbAddressColumn + increment;
    int32_t rows = 0;
    while (col >= seq.mbWidth) {
        col -= seq.mbWidth;
        ++rows;
    }
    // An MPEG-2 slice stays in the row of its header: a macroblock past
    // the row's end is damage.
    if (mpeg2 && rows)
        FailMacroblock(b);
    slice.mbAddressColumn = col;
    mb.mbCol = col;
    if (!mpeg2 && rows)
        slice.mbRow = address / seq.mbWidth;

    // Macroblock type.
    const uint32_t w = MbPeek(b, 6);
    const int32_t mode = seq.scalable_mode;
    int32_t flags;
    if (kAny && (mode == 1 || mode == 2)) {
        Commit(b);
        flags = ParseScalableType();
        b = TakeWindow();
    } else {
        const DirectVlc* e;
        switch (type) {
        case 1:
            e = &vlc->mbTypeI.Lookup(w);
            break;
        case 2:
            e = &vlc->mbTypeP.Lookup(w);
            break;
        case 3:
            e = &vlc->mbTypeB.Lookup(w);
            break;
        case 4:
            e = &vlc->mbTypeD.Lookup(w);
            break;
        default:
            FailMacroblock(b);
        }
        if (e->length == 0)
            FailMacroblock(b);
        MbSkip(b, static_cast<uint32_t>(e->length));
        flags = e->value;
    }
    mb.mbFlags = flags;
    const bool intra = (flags & kMbIntra) != 0;
    const bool fwd = (flags & kMbMotionForward) != 0;
    const bool bwd = (flags & kMbMotionBackward) != 0;

    if ((flags & kMbWeightCodeFlag) && pic.spatial_temporal_weight_code_table_index != 0)
        mb.spatial_temporal_weight_code = static_cast<int32_t>(MbRead(b, 2));

    if (type == kPPicture && !intra && !fwd) {
        std::memset(mb.PMV, 0, sizeof(mb.PMV));
        std::memset(mb.vector, 0, sizeof(mb.vector));
    }
    if (intra && !pic.concealment_motion_vectors)
        std::memset(mb.PMV, 0, sizeof(mb.PMV));

    if (intra) {
        coefficientTable = pic.intra_vlc_format ? &vlc->dctOne : &vlc->dctZero;
    } else {
        coefficientTable = &vlc->dctZero;
        const int32_t dc = 128 << pic.intra_dc_precision;
        slice.dc_dct_pred[0] = slice.dc_dct_pred[1] = slice.dc_dct_pred[2] = dc;
    }

    if (frame) {
        mb.frame_motion_type = kFrameMotionFrame;
        if ((fwd || bwd) && !pic.frame_pred_frame_dct)
            mb.frame_motion_type = static_cast<int32_t>(MbRead(b, 2));
    } else {
        mb.field_motion_type = kFieldMotionField;
        if (fwd || bwd)
            mb.field_motion_type = static_cast<int32_t>(MbRead(b, 2));
    }

    if (frame && !pic.frame_pred_frame_dct && (intra || (flags & kMbPattern)))
        mb.dct_type = static_cast<int32_t>(MbRead(b, 1));
    else if (pic.frame_pred_frame_dct || !frame)
        mb.dct_type = 0;

    if (flags & kMbQuant) {
        mb.quantiser_scale_code = static_cast<int32_t>(MbRead(b, 5));
        SetQuantiserScale(mb.quantiser_scale_code);
    }

    const bool concealment = intra && pic.concealment_motion_vectors;
    if (fwd || bwd || concealment) {
        const int32_t motionType = frame ? mb.frame_motion_type : mb.field_motion_type;
        const int32_t single = frame ? int32_t{kFrameMotionFrame} : int32_t{kFieldMotionField};
        if (!intra && motionType == single) {
            // One vector per direction (MotionFormatOf's format as constants,
            // which fold into the parse): frame prediction in a frame
            // picture, field prediction in a field picture.
            // The second vector's predictors follow each direction coded
            // (MotionFormatOf's copies), after each vector parsed.
            const MotionFormat f{1, !frame, false, 0, false, 0};
            auto second = [&](int32_t s) {
                mb.PMV[1][s][0] = mb.PMV[0][s][0];
                mb.PMV[1][s][1] = mb.PMV[0][s][1];
            };
            // Inline, so that the window stays in registers (i686 made it a
            // function otherwise).
            auto vector = [&](int32_t s) __attribute__((always_inline)) {
                if (!frame)
                    mb.motion_vertical_field_select[0][s] = static_cast<int32_t>(MbRead(b, 1));
                if (MotionVectorIn(b, 0, s, f)) {
                    if (fwd)
                        second(0);
                    if (bwd)
                        second(1);
                }
            };
            if (fwd)
                vector(0);
            if (bwd)
                vector(1);
        } else {
            b = ParseOtherVectors(b, frame);
        }
    }

    const int32_t chroma = seq.chroma_format;
    int32_t cbp = 0;
    if (flags & kMbPattern) {
        int32_t value;
        uint32_t length;
        LookupVlc(shortCbp, vlc->cbp, MbPeek(b, 9), value, length);
        if (length == 0 || (value == 0 && chroma == 1))
            FailMacroblock(b);
        MbSkip(b, length);
        cbp = value << 6;
        if (chroma == 2)
            cbp |= static_cast<int32_t>(MbRead(b, 2)) << 4;
        else if (chroma == 3)
            cbp |= static_cast<int32_t>(MbRead(b, 6));
    }

    // The blocks and end_of_macroblock read through the reader.
    const bool onReader = intra || cbp || type == kDPicture;
    if (onReader)
        Commit(b);
    if (intra) {
        mb.cbp = 0xFFF;
        if (mpeg2)
            DecodeIntraBlocks2();
        else
            DecodeIntraBlocks1();
    } else {
        mb.cbp = cbp;
        if (cbp != 0) {
            if (mpeg2)
                DecodeInterBlocks2();
            else
                DecodeInterBlocks1();
        }
    }

    mb.decodingBit = 0;
    if (type == kDPicture)
        Skip(1); // end_of_macroblock
    if (onReader)
        b = TakeWindow();
    if (type != kDPicture) {
        ReconstructMacroblockOf(frame ? sliceChroma : 0);
        RecordMotionIn(address, !frame);
    }
    // A macroblock that fails before this point joins the gap before the
    // next slice and is concealed with it.
    mb.prevMbAddress = address;
    if (address > coveredMbAddress)
        coveredMbAddress = address;
}

MpegVideoDecoder::MotionFormat MpegVideoDecoder::MotionFormatOf(bool frame) const {
    // By picture structure (field, frame) and motion type (0 reserved), with
    // the predictor copies as a kind: 0 none, 1 each direction coded, 2
    // forward alone; kCopies turns a kind into the bits by the directions
    // coded (backward bit 0, forward bit 1).
    static constexpr MotionFormat kFormats[2][4] = {
        {{1, true, false, 0, false, 0},
         {1, true, false, 0, false, 1},
         {2, true, false, 0, false, 0},
         {1, false, true, 2, false, 2}},
        {{1, true, false, 0, true, 0},
         {2, true, false, 0, true, 0},
         {1, false, false, 0, false, 1},
         {1, false, true, 2, true, 2}},
    };
    static constexpr int32_t kCopies[3][4] = {{0, 0, 0, 0}, {0, 2, 1, 3}, {0, 0, 1, 0}};
    static_assert(kMbMotionBackward == 0x08 && kMbMotionForward == 0x10);
    const int32_t flags = mb.mbFlags;
    MotionFormat f = kFormats[frame][(frame ? mb.frame_motion_type : mb.field_motion_type) & 3];
    f.copies = flags & kMbIntra ? 1 : kCopies[f.copies][(flags >> 3) & 3];
    return f;
}

inline void MpegVideoDecoder::ParseMotionVectors(BitWindow& b, int32_t s, const MotionFormat& f) {
    if (f.count == 1) {
        if (f.fieldSelect)
            mb.motion_vertical_field_select[0][s] = static_cast<int32_t>(MbRead(b, 1));
        MotionVectorIn(b, 0, s, f);
    } else {
        mb.motion_vertical_field_select[0][s] = static_cast<int32_t>(MbRead(b, 1));
        MotionVectorIn(b, 0, s, f);
        mb.motion_vertical_field_select[1][s] = static_cast<int32_t>(MbRead(b, 1));
        MotionVectorIn(b, 1, s, f);
    }
}

BitWindow MpegVideoDecoder::ParseOtherVectors(BitWindow b, bool frame) {
    const int32_t flags = mb.mbFlags;
    const bool concealment = (flags & kMbIntra) && pic.concealment_motion_vectors;
    const MotionFormat f = MotionFormatOf(frame);
    if ((flags & kMbMotionForward) || concealment)
        ParseMotionVectors(b, 0, f);
    if (flags & kMbMotionBackward)
        ParseMotionVectors(b, 1, f);
    if (concealment)
        MbRead(b, 1);
    return b;
}

MpegVideoDecoder::FarComponent MpegVideoDecoder::ParseComponentFar(int32_t r, int32_t s, int32_t t,
                                                                   bool dualPrime) {
    FarComponent c{false, 0, 0};
    const uint32_t w = Window();
    const DirectVlc& e = vlc->motion.Lookup(w);
    if (e.length == 0)
        return c;
    c.ok = true;
    uint32_t used = static_cast<uint32_t>(e.length);
    c.code = mb.motion_code[r][s][t] = e.value;
    const int32_t fcode = pic.f_code[s][t];
    if (fcode > 1 && e.value != 0) {
        const uint32_t n = static_cast<uint32_t>(fcode - 1);
        c.residual = static_cast<int32_t>((w << used) >> (32 - n));
        used += n;
    }
    if (dualPrime) {
        const DirectVlc& d = vlc->dmvector.Lookup(w << used);
        if (d.length == 0) {
            c.ok = false;
        } else {
            used += static_cast<uint32_t>(d.length);
            mb.dmvector[t] = d.value;
        }
    }
    Skip(used);
    return c;
}

bool MpegVideoDecoder::ParseMotionVector(BitWindow& b, int32_t r, int32_t s,
                                         const MotionFormat& f) {
    return MotionVectorIn(b, r, s, f);
}

// Each component's code, residual and dual-prime delta take at most 27 bits:
// one peek, one skip (a 32-bit window holding fewer takes the reader).
inline bool MpegVideoDecoder::MotionVectorIn(BitWindow& b, int32_t r, int32_t s,
                                             const MotionFormat& f) {
    const DirectVlcTable<11>& motion = vlc->motion;
    // The coded delta of each component: motion_code, then residual.
    int32_t delta[2];
    // A 64-bit window holds a component after one peek; a 32-bit one
    // peeks the code, then refills for the rest when it must, or takes the
    // reader when the whole component does not fit.
    constexpr bool kWide = BitWindow::kRefilled >= 27;
#pragma GCC unroll 2
    for (int32_t t = 0; t < 2; ++t) {
        const VectorRange& range = vectorRange[s][t];
        // used: the code's and the residual's bits; mask: the residual's (0
        // after code 0, which has none), without a branch on the code (half
        // the codes are 0, at random). The 64-bit build times better forming
        // them from the code; on i686 the picture's motionCodes hold them,
        // which takes three instructions from each component's critical path.
        const uint32_t peeked = MbPeek(b, kWide ? 27 : 11);
        int32_t code;
        uint32_t used, mask;
        // The residual's bits and mask after a code of that many bits.
        auto withResidual = [&](uint32_t length) {
            const uint32_t coded = -static_cast<uint32_t>(code != 0);
            used = length + (static_cast<uint32_t>(range.rsize) & coded);
            mask = range.residualMask & coded;
        };
        if (kWide) {
            LookupVlc(shortMotion, motion, peeked, code, used);
            if (used == 0)
                return false; // no code: the vector and the predictors stay as they are
            withResidual(used);
        } else {
            const ShortMotionCode& e = motionCodes[s][t][peeked >> 25];
            code = e.value;
            used = e.length;
            mask = e.residualMask;
            if (__builtin_expect(used == 0, 0)) {
                const DirectVlc& d = motion.Lookup(peeked);
                if (d.length == 0)
                    return false;
                code = d.value;
                withResidual(static_cast<uint32_t>(d.length));
            }
        }
        int32_t residual = 0;
        const uint32_t need = used + f.dmvBits;
        if (!kWide && need > b.avail && need > BitWindow::kRefilled) {
            Commit(b);
            const FarComponent c = ParseComponentFar(r, s, t, f.dualPrime);
            b = TakeWindow();
            if (!c.ok)
                return false;
            code = c.code;
            residual = c.residual;
        } else {
            if (!kWide && need > b.avail)
                MbRefill(b);
            mb.motion_code[r][s][t] = code;
            const uint32_t w = b.Peek();
            // The residual bits end at used (none after code 0, masked off):
            // no branch on the code.
            residual = static_cast<int32_t>((w >> (32 - used)) & mask);
            if (f.dualPrime) {
                const DirectVlc& d = vlc->dmvector.Lookup(w << used);
                if (d.length == 0) {
                    MbSkip(b, used);
                    return false;
                }
                used += static_cast<uint32_t>(d.length);
                mb.dmvector[t] = d.value;
            }
            MbSkip(b, used);
        }
        delta[t] = vectorRange[s][t].delta[code + 16] + (code < 0 ? -residual : residual);
    }
    const VectorRange* const range = vectorRange[s];
    auto fold = [](int32_t v, const VectorRange& k) {
        v = v < k.low ? v + k.range : v;
        return v > k.high ? v - k.range : v;
    };
    const bool fullPel = s == 0 ? pic.full_pel_forward_vector : pic.full_pel_backward_vector;
    int32_t* const pmv = mb.PMV[r][s];
    int32_t* const vec = mb.vector[r][s];
    const int32_t vx = fold(pmv[0] + delta[0], range[0]);
    pmv[0] = vx;
    vec[0] = fullPel ? vx * 2 : vx;
    const int32_t vy = fold((f.fieldInFrame ? (pmv[1] >> 1) : pmv[1]) + delta[1], range[1]);
    pmv[1] = f.fieldInFrame ? vy * 2 : vy;
    vec[1] = fullPel ? vy * 2 : vy;
    // Frame prediction in frame pictures, field prediction in field
    // pictures, dual prime and concealment vectors: the second vector's
    // predictors follow the first's.
    if (f.copies & 1) {
        mb.PMV[1][0][0] = mb.PMV[0][0][0];
        mb.PMV[1][0][1] = mb.PMV[0][0][1];
    }
    if (f.copies & 2) {
        mb.PMV[1][1][0] = mb.PMV[0][1][0];
        mb.PMV[1][1][1] = mb.PMV[0][1][1];
    }
    return true;
}
