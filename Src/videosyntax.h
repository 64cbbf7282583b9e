// MPEG-1/MPEG-2 video syntax shared by the engine and the still-picture
// encoder: start codes, extension identifiers, the header records, the scans
// and the code tables both sides read.
#pragma once

#include <cstdint>

// Start codes (the byte after 00 00 01).
enum : uint32_t {
    kPictureStartCode = 0x00,
    kSliceStartCodeFirst = 0x01,
    kSliceStartCodeLast = 0xAF,
    kUserDataStartCode = 0xB2,
    kSequenceHeaderCode = 0xB3,
    kExtensionStartCode = 0xB5,
    kSequenceEndCode = 0xB7,
    kGroupStartCode = 0xB8,
};

// Extension identifiers (the 4 bits after an extension start code).
enum : uint32_t {
    kSequenceExtensionId = 1,
    kSequenceDisplayExtensionId = 2,
    kQuantMatrixExtensionId = 3,
    kCopyrightExtensionId = 4,
    kSequenceScalableExtensionId = 5,
    kPictureDisplayExtensionId = 7,
    kPictureCodingExtensionId = 8,
    kPictureSpatialScalableExtensionId = 9,
    kPictureTemporalScalableExtensionId = 10,
};

// picture_coding_type.
enum : int32_t { kIPicture = 1, kPPicture = 2, kBPicture = 3, kDPicture = 4 };
// picture_structure.
enum : int32_t { kTopField = 1, kBottomField = 2, kFramePicture = 3 };
// frame_motion_type (frame pictures) and field_motion_type (field pictures).
enum : int32_t { kFrameMotionField = 1, kFrameMotionFrame = 2, kFrameMotionDualPrime = 3 };
enum : int32_t { kFieldMotionField = 1, kFieldMotion16x8 = 2, kFieldMotionDualPrime = 3 };

// Where a header or extension was found: stream byte offset of its start code.
struct HeaderPosition {
    uint64_t offset = 0;
    uint32_t length = 4;
};

// Exact frames per second by frame_rate_code as {numerator, denominator}
// (ISO/IEC 13818-2 table 6-4); {0, 1} for the forbidden code 0 and the
// reserved codes 9..15.
extern const uint32_t frameRateRatio[16][2];
// Blocks per macroblock by chroma_format (0 reserved, 1 4:2:0, 2 4:2:2, 3 4:4:4).
extern const int32_t blocksPerMacroblock[4];

// Scans as column-major block indices: entry i = 8 * column + row of the
// i-th scan position.
extern const uint8_t zigzagScan[64];
extern const uint8_t alternateScan[64];

class SequenceHeader {
public:
    virtual ~SequenceHeader() = default;

    int32_t mpegVersionKnown = 0; // set by the first sequence header, never cleared
    int32_t isMpeg2 = 0;
    int32_t displayExtensionSeen = 0;  // cleared at each sequence header
    int32_t scalableExtensionSeen = 0; // never cleared
    HeaderPosition position;
    HeaderPosition extensionPosition;
    HeaderPosition displayExtensionPosition;
    HeaderPosition scalableExtensionPosition;

    int32_t horizontal_size = 0; // value in bits 0-11, extension in bits 12-13
    int32_t vertical_size = 0;
    int32_t aspect_ratio_information = 0;
    int32_t frame_rate_code = 0;
    // Exact frames per second, frameRateNumerator / frameRateDenominator: the
    // code's rate times (frame_rate_extension_n + 1) / (frame_rate_extension_d
    // + 1), not reduced; numerator 0 for a forbidden or reserved code.
    uint32_t frameRateNumerator = 0;
    uint32_t frameRateDenominator = 1;
    int32_t bit_rate = 0;        // value in bits 0-17, extension in bits 18-29
    int32_t vbv_buffer_size = 0; // value in bits 0-9, extension in bits 10-17
    int32_t constrained_parameters_flag = 1;
    int32_t load_intra_quantiser_matrix = 0;
    int32_t load_non_intra_quantiser_matrix = 0;
    int32_t mbWidth = 0;
    int32_t mbHeight = 0; // interlaced sequences: rounded up to a macroblock pair
    int32_t mbCount = 0;

    // Sequence extension.
    int32_t profile_and_level_indication = 0x58;
    int32_t progressive_sequence = 1;
    int32_t chroma_format = 1;
    int32_t low_delay = 0;
    int32_t frame_rate_extension_n = 0;
    int32_t frame_rate_extension_d = 0;
    int32_t blocksPerMb = 6;
    int32_t chromaSubsamplingX = 2;
    int32_t chromaSubsamplingY = 2;
    int32_t chromaShiftX = 1;
    int32_t chromaShiftY = 1;

    // Sequence display extension.
    int32_t video_format = 5;
    int32_t colour_description = 0;
    int32_t colour_primaries = 1;
    int32_t transfer_characteristics = 1;
    int32_t matrix_coefficients = 1;
    int32_t display_horizontal_size = 0;
    int32_t display_vertical_size = 0;

    // Sequence scalable extension.
    int32_t scalable_mode = 255; // 255: none seen
    int32_t layer_id = 0;
    int32_t lower_layer_prediction_horizontal_size = 0;
    int32_t lower_layer_prediction_vertical_size = 0;
    int32_t horizontal_subsampling_factor_m = 0;
    int32_t horizontal_subsampling_factor_n = 0;
    int32_t vertical_subsampling_factor_m = 0;
    int32_t vertical_subsampling_factor_n = 0;
    int32_t picture_mux_enable = 0;
    int32_t mux_to_progressive_sequence = 0;
    int32_t picture_mux_order = 0;
    int32_t picture_mux_factor = 0;
};

class GopHeader {
public:
    virtual ~GopHeader() = default;

    HeaderPosition position;
    int32_t time_code = 0; // drop flag, hours, minutes, marker, seconds, pictures
    int32_t closed_gop = 0;
    int32_t broken_link = 0;
};

class PictureHeader {
public:
    virtual ~PictureHeader() = default;

    HeaderPosition position;
    int32_t temporal_reference = 0;
    int32_t picture_coding_type = 255; // 1 I, 2 P, 3 B, 4 D
    int32_t vbv_delay = 0;
    int32_t full_pel_forward_vector = 0;
    int32_t full_pel_backward_vector = 0;

    // Picture coding extension. MPEG-1 puts forward_f_code in both
    // f_code[0][*] and backward_f_code in both f_code[1][*].
    HeaderPosition codingExtensionPosition;
    int32_t f_code[2][2] = {{15, 15}, {15, 15}};
    int32_t intra_dc_precision = 0;
    int32_t intraDcMult = 8;       // 8 >> intra_dc_precision
    int32_t picture_structure = 3; // 1 top field, 2 bottom field, 3 frame
    int32_t top_field_first = 0;
    int32_t frame_pred_frame_dct = 1;
    int32_t concealment_motion_vectors = 0;
    int32_t q_scale_type = 0;
    int32_t intra_vlc_format = 0;
    int32_t alternate_scan = 0;
    int32_t repeat_first_field = 0;
    int32_t chroma_420_type = 1;
    int32_t progressive_frame = 1;
    int32_t composite_display_flag = 0;
    int32_t v_axis = 0;
    int32_t field_sequence = 0;
    int32_t sub_carrier = 0;
    int32_t burst_amplitude = 0;
    int32_t sub_carrier_phase = 0;

    // Quant matrix extension.
    HeaderPosition quantMatrixExtensionPosition;
    int32_t load_intra_quantiser_matrix = 0;
    int32_t load_non_intra_quantiser_matrix = 0;
    int32_t load_chroma_intra_quantiser_matrix = 0;
    int32_t load_chroma_non_intra_quantiser_matrix = 0;

    // Picture display extension: first offset pair only; cleared at each
    // sequence header.
    HeaderPosition displayExtensionPosition;
    int16_t frame_centre_horizontal_offset = 0;
    int16_t frame_centre_vertical_offset = 0;

    // Picture spatial scalable extension.
    HeaderPosition spatialScalableExtensionPosition;
    int32_t lower_layer_temporal_reference = 0;
    int16_t lower_layer_horizontal_offset = 0; // 15 bits
    int16_t lower_layer_vertical_offset = 0;   // 15 bits
    int32_t spatial_temporal_weight_code_table_index = 0;
    int32_t lower_layer_progressive_frame = 0;
    int32_t lower_layer_deinterlaced_field_select = 0;

    // Picture temporal scalable extension.
    HeaderPosition temporalScalableExtensionPosition;
    int32_t reference_select_code = 0;
    int32_t forward_temporal_reference = 0;
    int32_t backward_temporal_reference = 0;

    // Copyright extension.
    HeaderPosition copyrightExtensionPosition;
    int32_t copyright_flag = 0;
    int32_t copyright_identifier = 0;
    int32_t original_or_copy = 0;
    int32_t copyright_number_1 = 0; // 20 bits
    int32_t copyright_number_2 = 0; // 22 bits
    int32_t copyright_number_3 = 0; // 22 bits
};

// quantiser_scale for quantiser_scale_code 0..31 and q_scale_type 0 (linear,
// 2 * code) or 1 (non-linear). MPEG-1 uses column 0.
extern const uint8_t quantiserScaleTable[32][2];

// Default intra_quantiser_matrix, column-major.
extern const uint8_t defaultIntraMatrix[64];
