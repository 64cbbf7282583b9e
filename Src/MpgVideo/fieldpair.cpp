#include "fieldpair.h"

namespace {

// The picture header's fixed fields (temporal_reference 10, type 3,
// vbv_delay 16 bits) end inside the fourth byte after the start code; f_codes
// and the extra bits follow. A start code is searched from there on.
constexpr int32_t kHeaderFixedBytes = 8;
// From the extension start code: identifier and f_codes, then
// intra_dc_precision (2) and picture_structure (2) in the seventh byte.
constexpr int32_t kCodingExtensionBytes = 7;

} // namespace

PictureKindPeek PeekPictureKind(const uint8_t* p, const uint8_t* end, CodedPictureKind* kind) {
    if (end - p < 6)
        return PictureKindPeek::kNeedMoreData;
    kind->codingType = (p[5] >> 3) & 7;
    kind->structure = kFramePicture;
    for (const uint8_t* q = p + kHeaderFixedBytes; end - q >= 4; ++q) {
        if (q[0] != 0 || q[1] != 0 || q[2] != 1)
            continue;
        if (q[3] != kExtensionStartCode)
            return PictureKindPeek::kKnown; // no coding extension
        if (end - q < kCodingExtensionBytes)
            return PictureKindPeek::kNeedMoreData;
        if ((q[4] >> 4) == kPictureCodingExtensionId) {
            const int32_t structure = q[6] & 3;
            kind->structure = structure ? structure : kFramePicture;
        }
        return PictureKindPeek::kKnown;
    }
    return PictureKindPeek::kNeedMoreData;
}
