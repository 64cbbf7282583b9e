// Which coded pictures make one frame. A frame is a frame picture or two
// field pictures (picture_structure 1 and 2 in either order, ISO/IEC
// 13818-2 6.1.1.4); both fields of a frame are B pictures or neither is.
// The coded-picture queue cuts the stream into frames with these rules and
// the engine decodes a frame's fields in one call with the same rules, so
// both agree on what a frame is.
#pragma once

#include <cstdint>

#include "videosyntax.h"

struct CodedPictureKind {
    int32_t codingType; // picture_coding_type (1 I, 2 P, 3 B, 4 D)
    int32_t structure;  // picture_structure; 3 (frame) without a coding extension
};

enum class PictureKindPeek {
    kKnown,
    kNeedMoreData, // the header or its coding extension runs past end
};

// The kind of the picture whose start code 00 00 01 00 begins at p, from
// its header and the picture coding extension that must follow it (the
// first start code after the header). Reads only [p, end). A picture
// without a coding extension (MPEG-1, or a damaged one) is a frame.
PictureKindPeek PeekPictureKind(const uint8_t* p, const uint8_t* end, CodedPictureKind* kind);

// Whether second is the other field of the frame whose first field is first.
inline bool CompletesFieldPair(const CodedPictureKind& first, const CodedPictureKind& second) {
    const bool fields = (first.structure == kTopField && second.structure == kBottomField) ||
                        (first.structure == kBottomField && second.structure == kTopField);
    const bool firstB = first.codingType == kBPicture, secondB = second.codingType == kBPicture;
    const bool codedTypes = first.codingType >= kIPicture && first.codingType <= kBPicture &&
                            second.codingType >= kIPicture && second.codingType <= kBPicture;
    // A second field is P only after an I or P field, I only after an I field.
    return fields && codedTypes && firstB == secondB &&
           !(second.codingType == kIPicture && first.codingType != kIPicture);
}
