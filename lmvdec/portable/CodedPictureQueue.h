// Byte queue that cuts an elementary stream, arriving in pieces of any size,
// into units of exactly one coded frame with the headers before it: one
// frame picture, or the two field pictures of one frame (a field whose
// partner does not follow is a unit of its own). One unit per frame keeps
// every count the decode context makes (display index and time stamps, held
// count, sync and skip rules, the flush) a count of frames without knowing
// of fields, and dropping a unit drops both fields of its frame; the engine
// decodes both fields of a unit in one call.
#pragma once

#include <cstdint>

#include "xmalloc.h"

class CodedPictureQueue {
public:
    explicit CodedPictureQueue(uint32_t capacity);
    virtual ~CodedPictureQueue();

    void Clear();
    // Copies as much of data as fits; 0 only when the buffer is full from the
    // unit start to its end (the caller then grows the queue).
    uint32_t Append(const uint8_t* data, uint32_t length);
    // True with the complete unit's start, length and picture_coding_type
    // (255 when unknown); false with type 255 when no unit is complete.
    bool GetUnit(const uint8_t** start, uint32_t* length, uint32_t* pictureType) const;
    void Consume(uint32_t length);
    void SetEndOfData();
    void Resize(uint32_t capacity);

    uint32_t Capacity() const { return buffer.Size(); }
    // Bytes held from the unit start (or read position) to the end.
    uint32_t Pending() const { return static_cast<uint32_t>(end - unitStart); }

private:
    void Compact();
    void LocateUnitStart();
    void TestComplete();
    enum class FieldFollows { kNo, kYes, kWait };
    // Whether the picture starting at picture completes the frame of the
    // unit's first picture; kWait while its coding extension is missing.
    FieldFollows SecondFieldAt(const uint8_t* picture) const;

    CxAlignedBuffer buffer;
    // Invariant: base <= unitStart <= end <= base + capacity.
    uint8_t* base;
    uint8_t* unitStart;
    uint8_t* end;
    bool unitStartFound;
    bool unitComplete;
    uint32_t unitLength;
    bool endOfData;
    // Search state of the current unit, as offsets from unitStart so that
    // compaction keeps them: where the picture start code is (-1 while not
    // found), and where the next search for it or for the unit's end
    // resumes (every start code before it has been seen already).
    int64_t pictureOffset;
    int64_t secondFieldOffset; // the second field's picture start code (-1 none)
    uint32_t scanOffset;
};
