// The headers of a stream picture by picture, without decoding: the walk
// behind lmdecode --headers. Callers see one step and a read-only view of
// the records; the parser beneath is the engine's own.
#pragma once

#include <cstdint>

#include "mpgheader.h"

class MpegHeaderWalk : private MpegHeaderParser {
public:
    MpegHeaderWalk() = default; // throws CxException when no quantiser can be made

    // Reads data from its start: seeks a sequence header while none has been
    // found, then parses sequence, GOP and picture headers up to and with
    // the next picture header and its extensions. True when a picture header
    // was parsed. False when the data ended first: the sync is as it was
    // before the call, so that the same run can be read again with more
    // data (records that parsed whole before the end keep their new values).
    // Other parse errors throw their CxException.
    bool NextPicture(const StreamBuffer& data);

    // Stream offset of the start code after the last picture's extensions.
    uint64_t PictureDataOffset() const { return BytePosition(); }

    const SequenceHeader& Sequence() const { return seq; }
    const GopHeader& Gop() const { return gop; }
    const PictureHeader& Picture() const { return pic; }
    int32_t IntraDcMult() const { return quantizer->intraDcMult; }
};
