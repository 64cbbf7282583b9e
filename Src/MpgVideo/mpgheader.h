// MPEG-1/MPEG-2 video headers above the slice layer: the header records and
// the parser that fills them through the bit reader.
#pragma once

#include <cstdint>

#include "fbitstrm.h"
#include "mpgquant.h"
#include "videosyntax.h"

// Header layer of the video decoder. Every Parse* operation is entered with
// the read position at the start code it parses (reported by NextStartCode,
// not yet consumed), consumes it with everything that hangs off it and
// returns the next start code, left unconsumed. Running out of data throws
// the bit reader's end-of-data exception. The sequence, GOP and picture
// headers change the records only as a whole: one that fails half-way
// leaves the records, the quantiser's matrices and the scan as they were.
//
// A sequence header followed by a sequence extension starts MPEG-2, one
// without starts MPEG-1, at every sequence header. An MPEG-2 picture whose
// coding extension is missing (damage) keeps the previous picture's; an
// MPEG-1 picture gets the coding extension's defaults.
//
// The parser is the base of the engine's two header readers, the decoder
// and the header walk, which keep it private: nothing else parses a header
// or writes a record.
class MpegHeaderParser : public CxBitReader {
protected:
    MpegHeaderParser(); // throws CxException when no quantiser can be made
    ~MpegHeaderParser() override;
    MpegHeaderParser(const MpegHeaderParser&) = delete;
    MpegHeaderParser& operator=(const MpegHeaderParser&) = delete;

    // Header phase of a picture: seeks a sequence header when not synced, then
    // parses sequence, GOP and picture headers until a picture header has been
    // parsed. Returns the start code after the picture's extensions, with the
    // read position at it. A sequence end code met on the way clears synced.
    uint32_t ParseHeaders();

    // From the read position after a picture header: skips slices and every
    // other start code up to the next picture, sequence header, GOP or
    // sequence end code, and returns that code (unconsumed).
    uint32_t SkipPictureData();

    void ResetSync() { synced = 0; }

    uint32_t ParseSequenceHeader(); // at 0xB3
    uint32_t ParseGopHeader();      // at 0xB8
    uint32_t ParsePictureHeader();  // at 0x00
    uint32_t SkipUserData();        // after 0xB2 was consumed
    // 64 8-bit weights in zigzag order into the quantiser's slot.
    void LoadMatrix(int32_t slot);

    // Extension parsers: entered after the extension start code was consumed,
    // at the 4-bit identifier; each ends with NextStartCode.
    uint32_t ParseSequenceExtension();
    uint32_t ParseSequenceDisplayExtension();
    uint32_t ParseSequenceScalableExtension();
    uint32_t ParsePictureCodingExtension();
    uint32_t ParseQuantMatrixExtension();
    uint32_t ParsePictureDisplayExtension();
    uint32_t ParsePictureSpatialScalableExtension();
    uint32_t ParsePictureTemporalScalableExtension();
    uint32_t ParseCopyrightExtension();

    int32_t synced;  // 0 until a sequence header was found; 0 again after 0xB7
    int32_t isMpeg2; // copy of seq.isMpeg2
    SequenceHeader seq;
    GopHeader gop;
    PictureHeader pic;
    const uint8_t* scan; // zigzagScan or alternateScan
    MpegQuantizer* quantizer;

private:
    // What a header may change.
    struct Snapshot {
        SequenceHeader seq;
        GopHeader gop;
        PictureHeader pic;
        MpegQuantizer::Matrices matrices;
        int32_t isMpeg2;
        int32_t intraDcMult;
        const uint8_t* scan;
    };
    void Save(Snapshot& s) const;
    // With the read position at an extension start code: the 4-bit
    // identifier after it. Throws end of data when the data ends first.
    uint32_t ExtensionIdAhead();
    void Restore(const Snapshot& s);
    uint32_t SequenceHeaderBody();
    uint32_t GopHeaderBody();
    uint32_t PictureHeaderBody();
    // Sequence extension fields as an MPEG-1 sequence has them.
    void SetMpeg1SequenceDefaults();
    // Picture coding extension fields (but the f_codes) as an MPEG-1 picture has them.
    void SetMpeg1PictureDefaults();

    // Records a position at the start code and consumes its 32 bits.
    void ConsumeStartCode(HeaderPosition& position);
    // The extensions and user data after the header with start code 'header',
    // from the start code 'code'; returns the first start code that is
    // neither. Extensions not honoured after that header are skipped.
    uint32_t ParseTrailer(uint32_t code, uint32_t header);
    void UpdateSequenceDerived();
};
