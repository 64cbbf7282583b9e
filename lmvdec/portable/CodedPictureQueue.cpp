#include "CodedPictureQueue.h"

#include <cstring>

#include "fieldpair.h"
#include "startcode.h"

CodedPictureQueue::CodedPictureQueue(uint32_t capacity) : buffer(capacity, 16) {
    base = buffer.Data();
    Clear();
}

CodedPictureQueue::~CodedPictureQueue() = default;

void CodedPictureQueue::Clear() {
    unitStart = end = base;
    unitStartFound = unitComplete = endOfData = false;
    unitLength = 0;
    pictureOffset = -1;
    secondFieldOffset = -1;
    scanOffset = 0;
}

void CodedPictureQueue::Compact() {
    const size_t held = static_cast<size_t>(end - unitStart);
    if (unitStart != base && held)
        std::memmove(base, unitStart, held);
    unitStart = base;
    end = base + held;
}

void CodedPictureQueue::LocateUnitStart() {
    // Bytes below unitStart are consumed, so the search starts there.
    if (const uint8_t* p = FindUnitStart(unitStart, end)) {
        unitStart = base + (p - base);
        unitStartFound = true;
        pictureOffset = -1;
        secondFieldOffset = -1;
        scanOffset = 0;
        return;
    }
    // Keep only the last three bytes: they may begin a start code.
    unitStart = end - unitStart > 3 ? end - 3 : unitStart;
    Compact();
}

// A start code that is not matched yet begins in the last three bytes at the
// earliest, so a search that found nothing resumes there when data arrives.
void CodedPictureQueue::TestComplete() {
    if (!unitStartFound || unitComplete)
        return;
    const uint32_t held = static_cast<uint32_t>(end - unitStart);
    const uint32_t resume = held > 3 ? held - 3 : 0;
    if (pictureOffset < 0) {
        if (const uint8_t* picture = FindStartCodeOf(unitStart + scanOffset, end, 0x00)) {
            pictureOffset = picture - unitStart;
            scanOffset = static_cast<uint32_t>(pictureOffset) + 4;
        } else {
            scanOffset = resume > scanOffset ? resume : scanOffset;
        }
    }
    while (pictureOffset >= 0) {
        const uint8_t* next = FindUnitStart(unitStart + scanOffset, end);
        if (!next) {
            scanOffset = resume > scanOffset ? resume : scanOffset;
            break;
        }
        // A frame coded as two fields is one unit: the picture after a
        // first field joins it when it is the other field of the frame.
        if (secondFieldOffset < 0 && next[3] == 0x00) {
            const FieldFollows f = SecondFieldAt(next);
            if (f == FieldFollows::kYes) {
                secondFieldOffset = next - unitStart;
                scanOffset = static_cast<uint32_t>(secondFieldOffset) + 4;
                continue;
            }
            if (f == FieldFollows::kWait && !endOfData) {
                scanOffset = static_cast<uint32_t>(next - unitStart);
                return; // its coding extension has not arrived yet
            }
        }
        unitComplete = true;
        unitLength = static_cast<uint32_t>(next - unitStart);
        return;
    }
    if (endOfData && end != unitStart) {
        unitComplete = true;
        unitLength = static_cast<uint32_t>(end - unitStart);
    }
}

CodedPictureQueue::FieldFollows CodedPictureQueue::SecondFieldAt(const uint8_t* picture) const {
    CodedPictureKind first, second;
    if (PeekPictureKind(unitStart + pictureOffset, end, &first) != PictureKindPeek::kKnown ||
        first.structure == kFramePicture)
        return FieldFollows::kNo;
    if (PeekPictureKind(picture, end, &second) != PictureKindPeek::kKnown)
        return FieldFollows::kWait;
    return CompletesFieldPair(first, second) ? FieldFollows::kYes : FieldFollows::kNo;
}

uint32_t CodedPictureQueue::Append(const uint8_t* data, uint32_t length) {
    const uint32_t capacity = buffer.Size();
    if (capacity - static_cast<uint32_t>(end - base) < length)
        Compact();
    const uint32_t room = capacity - static_cast<uint32_t>(end - base);
    const uint32_t taken = length < room ? length : room;
    if (taken) {
        std::memcpy(end, data, taken);
        end += taken;
    }
    if (!unitStartFound)
        LocateUnitStart();
    TestComplete();
    return taken;
}

bool CodedPictureQueue::GetUnit(const uint8_t** start, uint32_t* length,
                                uint32_t* pictureType) const {
    *pictureType = 255;
    if (!unitComplete) {
        *start = nullptr;
        *length = 0;
        return false;
    }
    *start = unitStart;
    *length = unitLength;
    // picture_coding_type is bits 5..3 of the sixth byte from the prefix; a
    // unit cut short by the end of the data may not hold that byte.
    if (pictureOffset >= 0 && unitLength > pictureOffset + 5)
        *pictureType = (unitStart[pictureOffset + 5] >> 3) & 7;
    return true;
}

void CodedPictureQueue::Consume(uint32_t length) {
    const uint32_t held = static_cast<uint32_t>(end - unitStart);
    const bool wholeUnit = unitComplete && length == unitLength;
    unitStart += length < held ? length : held;
    unitComplete = false;
    unitLength = 0;
    pictureOffset = -1;
    secondFieldOffset = -1;
    scanOffset = 0;
    if (!wholeUnit)
        unitStartFound = false;
    TestComplete();
}

void CodedPictureQueue::SetEndOfData() {
    endOfData = true;
    TestComplete();
}

void CodedPictureQueue::Resize(uint32_t capacity) {
    Compact();
    const size_t held = static_cast<size_t>(end - base);
    // Never drop unconsumed bytes: a capacity below them keeps them all.
    buffer.Resize(capacity > held ? capacity : static_cast<uint32_t>(held));
    base = buffer.Data();
    unitStart = base;
    end = base + held;
}
