// Per-connection streaming state of the decoder filter: the coded-picture
// queue, the sync and drop rules, the decompressor with its engine and
// converters, and the flush picture. The filter drives it from Receive,
// EndOfStream and EndFlush; the command-line decoder, the benchmark and the
// fuzzers drive the same object, so they prove what the filter runs.
//
// Every operation takes the context's lock: quality messages arrive on the
// renderer's thread between pictures.
#pragma once

#include <cstdint>

#include "wintypes.h"

class MpegVideoDecoder;
struct PictureBuffer;

// What the filter keeps from the first sequence header of a stream. All zero
// until one has been parsed.
struct SequenceInfo {
    uint16_t width;          // horizontal_size (with the extension's bits)
    uint16_t height;         // vertical_size (with the extension's bits)
    uint32_t vbvBufferBytes; // vbv_buffer_size x 2048 (40,960 for constrained MPEG-1 above 43,007)
    uint32_t chromaFormat;   // 1 4:2:0 (also without an extension), 2 4:2:2, 3 4:4:4
    uint32_t frameRateCode;  // frame_rate_code, 0 when none was parsed
    uint32_t frameRateExtN;  // frame_rate_extension_n, _d (0 without an extension)
    uint32_t frameRateExtD;
};

// Parses the sequence header that begins at the first start code of
// [begin, end), with its sequence extension if one follows before the first
// start code that is not an extension. False (info untouched) when the range
// does not begin with a sequence header.
bool ParseSequenceInfo(const uint8_t* begin, const uint8_t* end, SequenceInfo& info);

// Frame duration in 100 ns units from the frame rate code and extension, 0
// for a reserved or missing code.
int64_t FrameDurationFromSequence(const SequenceInfo& info);

class DecodeContext {
public:
    DecodeContext(uint32_t initialCapacity, int64_t frameDuration, uint32_t qualityValue);
    virtual ~DecodeContext();

    void Reset();
    void RestartAt(int32_t index);
    // RestartAt(start / frame duration); at 0 while the duration is 0.
    void RestartAtTime(int64_t start);

    // Decompressor begin and reconfiguration for an input and output picture
    // header (S_OK, or E_FAIL when the decompressor refuses the pair).
    HRESULT Begin(const VideoBitmapHeader& input, const VideoBitmapHeader& output);
    HRESULT Configure(const VideoBitmapHeader& input, const VideoBitmapHeader& output,
                      const RECT& target);

    // Bytes taken from data; the queue grows by half while a unit does not
    // fit, and at its maximum a unit that still does not fit (it never
    // completes) is discarded with everything queued: the next picture
    // then carries the discontinuity flag. 0 for length 0, or while a
    // complete unit waits to be decoded in a full queue.
    uint32_t Append(const uint8_t* data, uint32_t length);
    // 0 grows by half; clamped to 2,048 ... 2,097,152 bytes, and never below
    // the bytes queued.
    void SetCapacity(uint32_t bytes);
    uint32_t Capacity() const;

    // The first data after the decompressor began: parses the sequence
    // header at its first start code into info (kept as it was when there
    // is none) and sizes the queue for the stream's VBV buffer (+ 2,048).
    // True when a header was parsed.
    bool PeekSequenceHeader(const uint8_t* data, uint32_t length, SequenceInfo* info);

    // The next picture to decode after the sync and drop rules, with its
    // coding type, time stamp (display index x frame duration), whether it is
    // held (decoded without delivery) and whether a picture was dropped
    // before it. False when no unit is complete.
    bool NextPicture(uint32_t* pictureType, int64_t* timeStamp, bool* held, bool* discontinuity);
    // Null buffer: decodes the selected unit and consumes it. With a buffer:
    // converts the picture the last decode released into it; S_FALSE when
    // there is none to write (the decode failed, released nothing or only
    // the engine's initial black frame, or the picture does not fit the
    // configured output), in which case nothing is written.
    HRESULT DecodeNext(uint8_t* outputBuffer);
    void Consume(uint32_t length, bool decoded);

    HRESULT AlterQuality(const Quality& message);
    void SetEndOfStream();
    // The coded black intra picture of that size and chroma format (cached);
    // length 0 when width or height is 0.
    void MakeFlushPicture(uint32_t width, uint32_t height, uint32_t chromaFormat,
                          const uint8_t** data, uint32_t* length);

    int64_t FrameDuration() const;
    void SetFrameDuration(int64_t frameDuration);
    // Size and chroma format of the picture the last decode released; false
    // when it released none.
    bool ReleasedPictureSize(int32_t* width, int32_t* height, int32_t* chromaFormat) const;
    // Size and chroma format of the sequence the engine decodes now, which
    // the flush picture takes so that it begins no sequence of another
    // size; false before a picture was decoded.
    bool SequenceInForce(uint32_t* width, uint32_t* height, uint32_t* chromaFormat) const;

    // For the command-line tools (one thread, between calls): the picture
    // the last decode released (null when none) and the engine (null when
    // the decompressor has not begun).
    const PictureBuffer* ReleasedPicture() const;
    // The unit NextPicture selected (false when none is complete).
    bool SelectedUnit(const uint8_t** start, uint32_t* length) const;
    const MpegVideoDecoder* Engine() const;

    // A unit is one coded frame (CodedPictureQueue): a frame picture or
    // both fields of one frame, so every count here counts frames.
    struct Counters {
        uint32_t decoded;   // units the engine decoded
        uint32_t failed;    // units it failed to decode
        uint32_t dropped;   // units dropped by the sync and skip rules
        uint32_t discarded; // times the queue was discarded at its maximum
    };
    Counters GetCounters() const;

    DecodeContext(const DecodeContext&) = delete;
    DecodeContext& operator=(const DecodeContext&) = delete;

private:
    struct State;
    State* m_state;
};
