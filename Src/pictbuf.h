// Description of a decoded picture and its sequence, shared by the engine,
// colour conversion and the still-picture encoder.
#pragma once

#include <cstdint>

// Planes use the engine's layout: luma pitch 768 bytes, chroma pitch
// 768 >> chromaShiftX (384 for 4:2:0 and 4:2:2, 768 for 4:4:4).
struct PictureBuffer {
    uint8_t* const* planes; // {Y, Cb, Cr}; null when there is no picture
    int32_t width;          // luma samples
    int32_t height;         // luma lines
    int32_t stride;         // luma pitch, always 768
    int32_t chroma_format;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int32_t progressive_sequence;
    int32_t progressive_frame;
    int32_t top_field_first;
    int32_t repeat_first_field;
    int32_t picture_coding_type; // 1 I, 2 P, 3 B, 4 D
    int32_t picture_structure;   // 1 top, 2 bottom, 3 frame
};

// The sequence a decoded picture belongs to, as the engine keeps it with
// each frame of its store.
struct FrameSequence {
    int32_t width;  // horizontal_size
    int32_t height; // vertical_size
    int32_t chroma_format;
    int32_t isMpeg2;
    int32_t aspect_ratio_information;
    // Exact frames per second, frameRateNumerator / frameRateDenominator
    // (numerator 0 for a forbidden or reserved frame_rate_code), and the
    // extension factors it includes.
    uint32_t frameRateNumerator;
    uint32_t frameRateDenominator;
    int32_t frame_rate_extension_n;
    int32_t frame_rate_extension_d;
};

constexpr int32_t kPictureStride = 768;
constexpr int32_t kMaxPictureWidth = 768;
constexpr int32_t kMaxPictureHeight = 576;
