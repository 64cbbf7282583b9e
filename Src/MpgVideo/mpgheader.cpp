// Sequence, GOP and picture headers with their extensions.
#include "mpgheader.h"

// Reads the headers of an MPEG-1 or MPEG-2 video stream up to the next picture and fills seq, gop
// and pic, along with the quantizer's matrices and the scan order. ParseHeaders drives the work:
// each header method consumes its own start code, reads its fields, lets ParseTrailer handle the
// extensions and user data that follow, and returns the next start code, still unread. The
// sequence header decides isMpeg2, which steers how later picture headers are read. Reads can
// throw at end of data, so the public header methods work on saved state and put it back before
// rethrowing. SkipPictureData moves past a picture's slices to the next header.
MpegHeaderParser::MpegHeaderParser()
    : synced(0), isMpeg2(0), scan(zigzagScan), quantizer(CreateQuantizer()) {}

MpegHeaderParser::~MpegHeaderParser() {
    quantizer->Release();
}

// Expects the read position to be on a start code that NextStartCode has found but not consumed.
// The offset is taken before the skip, so it points at the code's first byte.
void MpegHeaderParser::ConsumeStartCode(HeaderPosition& position) {
    position.offset = BytePosition();
    position.length = 4;
    SkipBits(32);
}

// Returns the start code that follows the picture header, normally the first slice. A throw leaves
// synced as it was, so a later call continues from the current read position rather than seeking a
// sequence header again.
uint32_t MpegHeaderParser::ParseHeaders() {
    for (;;) {
        // Without a sequence header there are no sizes or MPEG version to interpret a picture
        // with, so everything before the first one is passed over.
        if (!synced) {
            SeekStartCode(kSequenceHeaderCode);
            synced = 1;
        }
        uint32_t code = NextStartCode();
        if (code == kSequenceHeaderCode)
            code = ParseSequenceHeader();
        // The inner loop handles GOP and picture headers under the current sequence; resync leaves
        // it so that the outer loop can take a new sequence header.
        bool resync = false;
        while (!resync) {
            if (code == kGroupStartCode)
                code = ParseGopHeader();
            if (code == kPictureStartCode)
                return ParsePictureHeader();
            // Search on for a picture, GOP or sequence header; slices and
            // unknown start codes before a picture header are dropped.
            for (;;) {
                code = NextStartCode();
                if (code == kPictureStartCode || code == kGroupStartCode)
                    break;
                if (code == kSequenceHeaderCode) {
                    // The sequence header is not consumed here: synced stays 1, and the outer
                    // loop's NextStartCode finds the same code again and parses it.
                    resync = true;
                    break;
                }
                SkipBits(32);
                if (code == kSequenceEndCode) {
                    // The end code was consumed just above. Clearing synced makes the outer loop
                    // seek a fresh sequence header, so pictures between the two are ignored.
                    synced = 0;
                    resync = true;
                    break;
                }
            }
        }
    }
}

// The code that stops the search is left unconsumed, so ParseHeaders can start on it. Slices,
// extensions and user data are all stepped over.
uint32_t MpegHeaderParser::SkipPictureData() {
    uint32_t code = NextStartCode();
    while (code != kPictureStartCode && code != kSequenceHeaderCode && code != kGroupStartCode &&
           code != kSequenceEndCode) {
        SkipBits(32);
        code = NextStartCode();
    }
    return code;
}

// Must run after the extension or the MPEG-1 defaults have settled the sizes, progressive_sequence
// and the frame rate extensions, since it combines them all.
void MpegHeaderParser::UpdateSequenceDerived() {
    seq.mbWidth = (seq.horizontal_size + 15) >> 4;
    // Interlaced sequences round up to whole pairs of macroblock rows, so that each field has a
    // whole number of rows. Height 720 gives 45 rows when progressive, but (751 >> 5) * 2 = 46
    // when not.
    seq.mbHeight = seq.progressive_sequence ? (seq.vertical_size + 15) >> 4
                                            : ((seq.vertical_size + 31) >> 5) * 2;
    seq.mbCount = seq.mbWidth * seq.mbHeight;
    // The extension values scale the table's ratio by (n + 1) / (d + 1), so zeros leave the rate
    // unchanged.
    seq.frameRateNumerator =
        frameRateRatio[seq.frame_rate_code][0] * uint32_t(seq.frame_rate_extension_n + 1);
    seq.frameRateDenominator =
        frameRateRatio[seq.frame_rate_code][1] * uint32_t(seq.frame_rate_extension_d + 1);
}

// Tells which extension follows without consuming its start code, so a caller that does not want
// it can still hand the code to ParseTrailer. The identifier is the high four bits of the byte
// after the four start code bytes.
uint32_t MpegHeaderParser::ExtensionIdAhead() {
    const uint64_t at = BytePosition() - buffer.offset + 4;
    if (at < buffer.length)
        return uint32_t(buffer.data[at] >> 4);
    SkipBits(32);
    return PeekBits(4); // throws end of data
}

// Covers what a sequence or picture header can change, including the matrices and intraDcMult held
// in the quantizer object, which a copy of seq and pic would miss. The read position and synced
// are not part of it.
void MpegHeaderParser::Save(Snapshot& s) const {
    s.seq = seq;
    s.gop = gop;
    s.pic = pic;
    quantizer->SaveMatrices(s.matrices);
    s.isMpeg2 = isMpeg2;
    s.intraDcMult = quantizer->intraDcMult;
    s.scan = scan;
}

void MpegHeaderParser::Restore(const Snapshot& s) {
    seq = s.seq;
    gop = s.gop;
    pic = s.pic;
    quantizer->RestoreMatrices(s.matrices);
    isMpeg2 = s.isMpeg2;
    quantizer->intraDcMult = s.intraDcMult;
    scan = s.scan;
}

// A header cut short must not leave half-updated sizes or matrices behind. The state goes back to
// that before the header, but the bits already read stay consumed.
uint32_t MpegHeaderParser::ParseSequenceHeader() {
    Snapshot saved;
    Save(saved);
    try {
        return SequenceHeaderBody();
    } catch (...) {
        Restore(saved);
        throw;
    }
}

// Saving gop alone is enough: with the GOP start code as its header argument, ParseTrailer matches
// no extension and so changes neither seq nor pic.
uint32_t MpegHeaderParser::ParseGopHeader() {
    const GopHeader saved = gop;
    try {
        return GopHeaderBody();
    } catch (...) {
        gop = saved;
        throw;
    }
}

// Needs the full snapshot because a quant matrix extension after the picture header rewrites the
// quantizer's matrices, and the coding extension changes scan and intraDcMult.
uint32_t MpegHeaderParser::ParsePictureHeader() {
    Snapshot saved;
    Save(saved);
    try {
        return PictureHeaderBody();
    } catch (...) {
        Restore(saved);
        throw;
    }
}

// Puts back the fields that only the sequence extension sets, so values from an earlier MPEG-2
// sequence do not leak into an MPEG-1 one.
void MpegHeaderParser::SetMpeg1SequenceDefaults() {
    const SequenceHeader d;
    seq.profile_and_level_indication = d.profile_and_level_indication;
    seq.progressive_sequence = d.progressive_sequence;
    seq.chroma_format = d.chroma_format;
    seq.low_delay = d.low_delay;
    seq.frame_rate_extension_n = d.frame_rate_extension_n;
    seq.frame_rate_extension_d = d.frame_rate_extension_d;
    seq.blocksPerMb = d.blocksPerMb;
    seq.chromaSubsamplingX = d.chromaSubsamplingX;
    seq.chromaSubsamplingY = d.chromaSubsamplingY;
    seq.chromaShiftX = d.chromaShiftX;
    seq.chromaShiftY = d.chromaShiftY;
    // Drops the upper bits that SequenceHeaderBody kept from the previous value; MPEG-1 has just
    // the ten read from the header.
    seq.vbv_buffer_size &= 0x3FF;
}

// Stands in for the picture coding extension. f_code is left out because PictureHeaderBody has
// already set it from the header's own bits.
void MpegHeaderParser::SetMpeg1PictureDefaults() {
    const PictureHeader d;
    pic.intra_dc_precision = d.intra_dc_precision;
    pic.intraDcMult = d.intraDcMult;
    // The quantizer holds its own copy of the multiplier, so both have to change together.
    quantizer->intraDcMult = d.intraDcMult;
    pic.picture_structure = d.picture_structure;
    pic.top_field_first = d.top_field_first;
    pic.frame_pred_frame_dct = d.frame_pred_frame_dct;
    pic.concealment_motion_vectors = d.concealment_motion_vectors;
    pic.q_scale_type = d.q_scale_type;
    pic.intra_vlc_format = d.intra_vlc_format;
    pic.alternate_scan = d.alternate_scan;
    pic.repeat_first_field = d.repeat_first_field;
    pic.chroma_420_type = d.chroma_420_type;
    pic.progressive_frame = d.progressive_frame;
    pic.composite_display_flag = d.composite_display_flag;
    scan = zigzagScan;
}

uint32_t MpegHeaderParser::SequenceHeaderBody() {
    // ParseTrailer accepts a picture display extension only while this is set, so each sequence
    // has to bring its own sequence display extension first.
    seq.displayExtensionSeen = 0;
    pic.frame_centre_horizontal_offset = 0;
    pic.frame_centre_vertical_offset = 0;
    // Comes before the optional loads below, so a matrix the header does not carry returns to its
    // reset state instead of keeping the previous sequence's.
    quantizer->ResetMatrices();
    ConsumeStartCode(seq.position);

    // Four fields in one read: 12 bits of width, 12 of height, 4 of aspect ratio and 4 of frame
    // rate. 0x2D024033 gives 720 by 576 with codes 3 and 3.
    const uint32_t w = GetBits(32);
    seq.horizontal_size = int32_t(w >> 20);
    seq.vertical_size = int32_t((w >> 8) & 0xFFF);
    seq.aspect_ratio_information = int32_t((w >> 4) & 0xF);
    seq.frame_rate_code = int32_t(w & 0xF); // 4 bits: always inside the 16-entry table

    seq.bit_rate = int32_t(GetBits(18));
    SkipBits(1); // marker
    // Only the low ten bits are replaced here. The upper ones are settled later, by the sequence
    // extension or by the MPEG-1 defaults.
    seq.vbv_buffer_size = (seq.vbv_buffer_size & ~0x3FF) | int32_t(GetBits(10));
    seq.constrained_parameters_flag = int32_t(GetBits(1));

    seq.load_intra_quantiser_matrix = int32_t(GetBits(1));
    if (seq.load_intra_quantiser_matrix)
        LoadMatrix(kIntraSlot);
    seq.load_non_intra_quantiser_matrix = int32_t(GetBits(1));
    if (seq.load_non_intra_quantiser_matrix)
        LoadMatrix(kNonIntraSlot);

    uint32_t code = NextStartCode();
    // The extension start code alone does not prove MPEG-2; the identifier must match too.
    // Otherwise the code stays unread and goes to ParseTrailer.
    seq.isMpeg2 = code == kExtensionStartCode && ExtensionIdAhead() == kSequenceExtensionId;
    isMpeg2 = seq.isMpeg2;
    seq.mpegVersionKnown = 1;
    if (seq.isMpeg2) {
        ConsumeStartCode(seq.extensionPosition);
        code = ParseSequenceExtension();
    } else {
        SetMpeg1SequenceDefaults();
    }
    UpdateSequenceDerived();
    return ParseTrailer(code, kSequenceHeaderCode);
}

// Takes the start code already found and returns the first one that is neither extension nor user
// data. The header argument limits which extensions count, so a picture extension after a sequence
// header is skipped.
uint32_t MpegHeaderParser::ParseTrailer(uint32_t code, uint32_t header) {
    while (code == kExtensionStartCode || code == kUserDataStartCode) {
        HeaderPosition position;
        ConsumeStartCode(position);
        if (code == kUserDataStartCode) {
            code = SkipUserData();
            continue;
        }
        // Only peeked at: each extension parser skips these four bits itself.
        const uint32_t id = PeekBits(4);
        if (header == kSequenceHeaderCode && id == kSequenceDisplayExtensionId) {
            seq.displayExtensionSeen = 1;
            seq.displayExtensionPosition = position;
            code = ParseSequenceDisplayExtension();
        } else if (header == kSequenceHeaderCode && id == kSequenceScalableExtensionId) {
            seq.scalableExtensionSeen = 1;
            seq.scalableExtensionPosition = position;
            code = ParseSequenceScalableExtension();
        } else if (header == kPictureStartCode && id == kQuantMatrixExtensionId) {
            pic.quantMatrixExtensionPosition = position;
            code = ParseQuantMatrixExtension();
        } else if (header == kPictureStartCode && id == kPictureDisplayExtensionId &&
                   seq.displayExtensionSeen) {
            pic.displayExtensionPosition = position;
            code = ParsePictureDisplayExtension();
        } else if (header == kPictureStartCode && id == kPictureSpatialScalableExtensionId) {
            pic.spatialScalableExtensionPosition = position;
            code = ParsePictureSpatialScalableExtension();
        } else if (header == kPictureStartCode && id == kPictureTemporalScalableExtensionId) {
            pic.temporalScalableExtensionPosition = position;
            code = ParsePictureTemporalScalableExtension();
        } else if (header == kPictureStartCode && id == kCopyrightExtensionId) {
            pic.copyrightExtensionPosition = position;
            code = ParseCopyrightExtension();
        } else {
            // Not honoured after this header (a second picture coding
            // extension included): skipped by the start-code search.
            code = NextStartCode();
        }
    }
    return code;
}

uint32_t MpegHeaderParser::ParseSequenceExtension() {
    SkipBits(4); // identifier, not examined
    seq.profile_and_level_indication = int32_t(GetBits(8));
    seq.progressive_sequence = int32_t(GetBits(1));
    seq.chroma_format = int32_t(GetBits(2)); // 0..3: inside blocksPerMacroblock
    seq.blocksPerMb = blocksPerMacroblock[seq.chroma_format];
    switch (seq.chroma_format) {
    case 1:
        seq.chromaSubsamplingX = 2;
        seq.chromaSubsamplingY = 2;
        break;
    case 2:
        seq.chromaSubsamplingX = 2;
        seq.chromaSubsamplingY = 1;
        break;
    case 3:
        seq.chromaSubsamplingX = 1;
        seq.chromaSubsamplingY = 1;
        break;
    default: // reserved: subsampling unchanged
        break;
    }
    // Turns the divisors into shift counts: 2 becomes 1 and 1 becomes 0.
    seq.chromaShiftX = seq.chromaSubsamplingX >> 1;
    seq.chromaShiftY = seq.chromaSubsamplingY >> 1;
    // Adds two high bits to the 12 from the header. A width of 7680 arrives as 3584 in the header
    // and 1 here: 3584 + 4096. The mask drops any older high bits.
    seq.horizontal_size = (seq.horizontal_size & 0xFFF) | int32_t(GetBits(2) << 12);
    seq.vertical_size = (seq.vertical_size & 0xFFF) | int32_t(GetBits(2) << 12);
    // 12 bits above the header's 18 make a 30-bit value, which still fits a positive int32_t.
    seq.bit_rate = (seq.bit_rate & 0x3FFFF) | int32_t(GetBits(12) << 18);
    SkipBits(1); // marker
    seq.vbv_buffer_size = (seq.vbv_buffer_size & 0x3FF) | int32_t(GetBits(8) << 10);
    seq.low_delay = int32_t(GetBits(1));
    seq.frame_rate_extension_n = int32_t(GetBits(2));
    seq.frame_rate_extension_d = int32_t(GetBits(5));
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParseSequenceDisplayExtension() {
    SkipBits(4);
    seq.video_format = int32_t(GetBits(3));
    seq.colour_description = int32_t(GetBits(1));
    if (seq.colour_description) {
        seq.colour_primaries = int32_t(GetBits(8));
        seq.transfer_characteristics = int32_t(GetBits(8));
        seq.matrix_coefficients = int32_t(GetBits(8));
    }
    seq.display_horizontal_size = int32_t(GetBits(14));
    SkipBits(1); // marker
    seq.display_vertical_size = int32_t(GetBits(14));
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParseSequenceScalableExtension() {
    SkipBits(4);
    seq.scalable_mode = int32_t(GetBits(2));
    seq.layer_id = int32_t(GetBits(4));
    // Modes other than 1 and 3 carry no further fields that are read here; NextStartCode steps
    // over whatever remains.
    if (seq.scalable_mode == 1) { // spatial scalability
        seq.lower_layer_prediction_horizontal_size = int32_t(GetBits(14));
        SkipBits(1); // marker
        seq.lower_layer_prediction_vertical_size = int32_t(GetBits(14));
        seq.horizontal_subsampling_factor_m = int32_t(GetBits(5));
        seq.horizontal_subsampling_factor_n = int32_t(GetBits(5));
        seq.vertical_subsampling_factor_m = int32_t(GetBits(5));
        seq.vertical_subsampling_factor_n = int32_t(GetBits(5));
    } else if (seq.scalable_mode == 3) { // temporal scalability
        seq.picture_mux_enable = int32_t(GetBits(1));
        if (seq.picture_mux_enable)
            seq.mux_to_progressive_sequence = int32_t(GetBits(1));
        seq.picture_mux_order = int32_t(GetBits(3));
        seq.picture_mux_factor = int32_t(GetBits(3));
    }
    return NextStartCode();
}

uint32_t MpegHeaderParser::GopHeaderBody() {
    ConsumeStartCode(gop.position);
    // 25 bits of time code, kept packed, then the two flags.
    const uint32_t w = GetBits(27);
    gop.time_code = int32_t(w >> 2);
    gop.closed_gop = int32_t((w >> 1) & 1);
    gop.broken_link = int32_t(w & 1);
    return ParseTrailer(NextStartCode(), kGroupStartCode);
}

uint32_t MpegHeaderParser::PictureHeaderBody() {
    ConsumeStartCode(pic.position);
    // 10 bits of temporal reference, 3 of coding type and 16 of vbv_delay.
    const uint32_t w = GetBits(29);
    pic.temporal_reference = int32_t(w >> 19);
    pic.picture_coding_type = int32_t((w >> 16) & 7);
    pic.vbv_delay = int32_t(w & 0xFFFF);

    if (pic.picture_coding_type == kPPicture || pic.picture_coding_type == kBPicture) {
        pic.full_pel_forward_vector = int32_t(GetBits(1));
        const int32_t forward_f_code = int32_t(GetBits(3));
        // The bits are read in either case to keep the position right, but MPEG-2 takes its f_code
        // values from the coding extension. MPEG-1 has one code per direction, used for both
        // components.
        if (!isMpeg2)
            pic.f_code[0][0] = pic.f_code[0][1] = forward_f_code;
    }
    if (pic.picture_coding_type == kBPicture) {
        pic.full_pel_backward_vector = int32_t(GetBits(1));
        const int32_t backward_f_code = int32_t(GetBits(3));
        if (!isMpeg2)
            pic.f_code[1][0] = pic.f_code[1][1] = backward_f_code;
    }
    // extra_information_picture: 8 bits after each 1 flag, ended by a 0 flag.
    while (GetBits(1))
        SkipBits(8);

    uint32_t code = NextStartCode();
    if (isMpeg2) {
        // A damaged stream may have lost the coding extension: the picture
        // then keeps the previous picture's, and no other start code is read
        // as one.
        if (code == kExtensionStartCode && ExtensionIdAhead() == kPictureCodingExtensionId) {
            ConsumeStartCode(pic.codingExtensionPosition);
            code = ParsePictureCodingExtension();
        }
    } else {
        // Needed for each MPEG-1 picture, since pic still holds the previous picture's values,
        // which may come from an MPEG-2 sequence.
        SetMpeg1PictureDefaults();
    }
    return ParseTrailer(code, kPictureStartCode);
}

uint32_t MpegHeaderParser::ParsePictureCodingExtension() {
    SkipBits(4); // identifier, not examined
    // Four 4-bit codes, forward then backward, each horizontal then vertical. 0x2345 gives 2 and 3
    // forward, 4 and 5 backward.
    const uint32_t f = GetBits(16);
    pic.f_code[0][0] = int32_t(f >> 12);
    pic.f_code[0][1] = int32_t((f >> 8) & 0xF);
    pic.f_code[1][0] = int32_t((f >> 4) & 0xF);
    pic.f_code[1][1] = int32_t(f & 0xF);
    pic.intra_dc_precision = int32_t(GetBits(2));
    // Precision 0 to 3 gives a multiplier of 8, 4, 2 or 1.
    pic.intraDcMult = 8 >> pic.intra_dc_precision;
    quantizer->intraDcMult = pic.intraDcMult;
    pic.picture_structure = int32_t(GetBits(2));
    // Ten single-bit flags read at once and unpacked from the top bit down, in stream order.
    const uint32_t flags = GetBits(10);
    pic.top_field_first = int32_t((flags >> 9) & 1);
    pic.frame_pred_frame_dct = int32_t((flags >> 8) & 1);
    pic.concealment_motion_vectors = int32_t((flags >> 7) & 1);
    pic.q_scale_type = int32_t((flags >> 6) & 1);
    pic.intra_vlc_format = int32_t((flags >> 5) & 1);
    pic.alternate_scan = int32_t((flags >> 4) & 1);
    pic.repeat_first_field = int32_t((flags >> 3) & 1);
    pic.chroma_420_type = int32_t((flags >> 2) & 1);
    pic.progressive_frame = int32_t((flags >> 1) & 1);
    pic.composite_display_flag = int32_t(flags & 1);
    scan = pic.alternate_scan ? alternateScan : zigzagScan;
    if (pic.composite_display_flag) {
        pic.v_axis = int32_t(GetBits(1));
        pic.field_sequence = int32_t(GetBits(3));
        pic.sub_carrier = int32_t(GetBits(1));
        pic.burst_amplitude = int32_t(GetBits(7));
        pic.sub_carrier_phase = int32_t(GetBits(8));
    }
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParseQuantMatrixExtension() {
    SkipBits(4);
    int32_t* const flags[4] = {
        &pic.load_intra_quantiser_matrix,
        &pic.load_non_intra_quantiser_matrix,
        &pic.load_chroma_intra_quantiser_matrix,
        &pic.load_chroma_non_intra_quantiser_matrix,
    };
    // Each flag is followed directly by its 64 values when set, so the flags cannot be read
    // together. The order of the flags array must match the slot numbers MatrixForLoad takes.
    // Matrices without a flag stay as they are.
    for (int32_t slot = 0; slot < 4; ++slot) {
        *flags[slot] = int32_t(GetBits(1));
        if (*flags[slot])
            LoadMatrix(slot);
    }
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParsePictureDisplayExtension() {
    SkipBits(4);
    // Only the first offset pair is kept; the start-code search skips the rest.
    pic.frame_centre_horizontal_offset = int16_t(GetBits(16));
    SkipBits(1); // marker
    // The cast makes the 16 bits signed: 0xFFF0 becomes -16.
    pic.frame_centre_vertical_offset = int16_t(GetBits(16));
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParsePictureSpatialScalableExtension() {
    SkipBits(4);
    pic.lower_layer_temporal_reference = int32_t(GetBits(10));
    SkipBits(1); // marker
    pic.lower_layer_horizontal_offset = int16_t(GetBits(15));
    SkipBits(1); // marker
    pic.lower_layer_vertical_offset = int16_t(GetBits(15));
    pic.spatial_temporal_weight_code_table_index = int32_t(GetBits(2));
    pic.lower_layer_progressive_frame = int32_t(GetBits(1));
    pic.lower_layer_deinterlaced_field_select = int32_t(GetBits(1));
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParsePictureTemporalScalableExtension() {
    SkipBits(4);
    pic.reference_select_code = int32_t(GetBits(2));
    pic.forward_temporal_reference = int32_t(GetBits(10));
    SkipBits(1); // marker
    pic.backward_temporal_reference = int32_t(GetBits(10));
    return NextStartCode();
}

uint32_t MpegHeaderParser::ParseCopyrightExtension() {
    SkipBits(4);
    pic.copyright_flag = int32_t(GetBits(1));
    pic.copyright_identifier = int32_t(GetBits(8));
    pic.original_or_copy = int32_t(GetBits(1));
    SkipBits(7 + 1); // reserved, marker
    // A 64-bit number sent as 20, 22 and 22 bits, with a single bit skipped between the parts.
    pic.copyright_number_1 = int32_t(GetBits(20));
    SkipBits(1);
    pic.copyright_number_2 = int32_t(GetBits(22));
    SkipBits(1);
    pic.copyright_number_3 = int32_t(GetBits(22));
    return NextStartCode();
}

// User data is never interpreted.
uint32_t MpegHeaderParser::SkipUserData() {
    // The caller has consumed the user data start code, so this search finds the one after it.
    return NextStartCode();
}

// Values arrive in zigzag order and are stored at their block positions. This order holds even
// when the picture uses the alternate scan, so zigzagScan is named here rather than scan. If the
// data ends midway, the snapshot of the calling header restores the old matrix.
void MpegHeaderParser::LoadMatrix(int32_t slot) {
    int32_t* matrix = quantizer->MatrixForLoad(slot);
    for (int i = 0; i < 64; ++i)
        matrix[zigzagScan[i]] = int32_t(GetBits(8));
}
