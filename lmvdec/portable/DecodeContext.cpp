/*
 * Turns queued stream bytes into decoded pictures with time stamps, dropping units that cannot be
 * decoded correctly or that come too late. Append fills the queue, NextPicture drops units until
 * one is worth decoding and leaves it at the front, DecodeNext with a null buffer decodes and
 * consumes that unit, and a second DecodeNext with a buffer writes the picture which that decode
 * released. Queue, engine bridge, sync state and counters live in one State object behind one
 * lock; ReleasedPicture and Engine read it without taking the lock. Quality messages and the end
 * of the stream change only what NextPicture drops or can still find.
 */
#include "DecodeContext.h"

#include <cstring>
#include <new>

#include "CodedPictureQueue.h"
#include "DecompressorBridge.h"
#include "mviddec.h"
#include "platform/platform.h"
#include "startcode.h"
#include "stillenc.h"
#include "videosyntax.h"
#include "xmalloc.h"

namespace {

constexpr uint32_t kMinCapacity = 2048;
// At this size Append stops growing the queue and discards a unit that still does not fit.
constexpr uint32_t kMaxCapacity = 2097152;
constexpr uint32_t kFlushCacheInitial = 16384;
constexpr uint32_t kPictureI = 1;
constexpr uint32_t kPictureP = 2;
constexpr uint32_t kPictureB = 3;

enum SkipMode : uint32_t { kSkipNone = 0, kSkipB = 1, kSkipAll = 3 };

// temporal_reference of the unit's picture; -1 when the unit does not hold
// the picture header's first two bytes.
int32_t TemporalReference(const uint8_t* unit, uint32_t length) {
    const uint8_t* end = unit + length;
    const uint8_t* p = FindStartCodeOf(unit, end, 0x00);
    if (!p || end - p < 6)
        return -1;
    // Joins ten bits: all of p[4] and the top two of p[5]. Bytes 0x01 0x40 give (1 << 2) | 1 = 5.
    return (int32_t(p[4]) << 2) | (p[5] >> 6);
}

// Holds the lock until the end of the scope, so early returns and exceptions, such as a failed
// queue allocation, release it too.
class LockHold {
public:
    explicit LockHold(CxPlatformLock* l) : lock(l) { CxPlatformEnterLock(lock); }
    ~LockHold() { CxPlatformLeaveLock(lock); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

private:
    CxPlatformLock* lock;
};

} // namespace

// The first start code in the range must be a sequence header with at least 12 bytes available;
// otherwise the result is false and info is left untouched.
bool ParseSequenceInfo(const uint8_t* begin, const uint8_t* end, SequenceInfo& info) {
    const uint8_t* p = FindStartCode(begin, end);
    if (!p || p[3] != 0xB3 || end - p < 12)
        return false;
    SequenceInfo s{};
    // Width and height are 12 bits each and share p[5]. Bytes 0x2D 0x01 0xE0 give width 0x2D0 =
    // 720 and height 0x1E0 = 480.
    s.width = uint16_t((p[4] << 4) | (p[5] >> 4));
    s.height = uint16_t(((p[5] & 15) << 8) | p[6]);
    s.frameRateCode = p[7] & 15;
    const uint32_t vbv = (uint32_t(p[10] & 0x1F) << 5) | (p[11] >> 3);
    const bool constrained = (p[11] >> 2) & 1;
    // A stream without a sequence extension, such as MPEG-1, is 4:2:0, which is format 1.
    s.chromaFormat = 1;
    uint32_t vbvExtension = 0;
    // Searching from three bytes on keeps the start code just found from matching again. Other
    // extensions are passed over, and the first start code that is not an extension ends the
    // search.
    for (const uint8_t* q = FindStartCode(p + 3, end); q; q = FindStartCode(q + 3, end)) {
        if (q[3] != 0xB5)
            break;
        if (end - q >= 10 && (q[4] >> 4) == 1) { // sequence extension
            s.chromaFormat = (q[5] >> 1) & 3;
            // The extension supplies bits 12 and 13 of each size: a 12-bit width of 0 with
            // extension bits 01 means 4096.
            s.width = uint16_t(s.width | ((((q[5] & 1) << 1) | (q[6] >> 7)) << 12));
            s.height = uint16_t(s.height | (((q[6] >> 5) & 3) << 12));
            vbvExtension = q[8];
            s.frameRateExtN = (q[9] >> 5) & 3;
            s.frameRateExtD = q[9] & 0x1F;
            break;
        }
    }
    s.vbvBufferBytes = (vbv + (vbvExtension << 10)) * 2048;
    // The size counts in steps of 2048 bytes, so 20 steps (40960) pass unchanged, while 21 steps
    // (43008) or more are cut back to 40960 when the constrained bit is set.
    if (constrained && s.vbvBufferBytes > 43007)
        s.vbvBufferBytes = 40960;
    info = s;
    return true;
}

int64_t FrameDurationFromSequence(const SequenceInfo& info) {
    // A zero numerator would make the division below divide by zero. Callers get 0 for an unknown
    // rate, which RestartAtTime and AlterQuality test for.
    if (info.frameRateCode > 15 || frameRateRatio[info.frameRateCode][0] == 0)
        return 0;
    // For a ratio of 30000/1001 without extension values, (20000000 * 1001 + 30000) / 60000 gives
    // 333667. Doubling both sides lets adding num round to nearest in integers.
    const int64_t num = int64_t(frameRateRatio[info.frameRateCode][0]) * (info.frameRateExtN + 1);
    const int64_t den = int64_t(frameRateRatio[info.frameRateCode][1]) * (info.frameRateExtD + 1);
    // 10^7 x den / num, rounded to the nearest 100 ns.
    return (20000000 * den + num) / (2 * num);
}

// Everything the lock guards. These members take no lock themselves, so the public methods must
// hold it before calling them.
struct DecodeContext::State {
    State(uint32_t capacity, int64_t duration, uint32_t quality)
        : lock(CxPlatformCreateLock()), queue(capacity), frameDuration(duration),
          qualityValue(quality) {
        if (!lock)
            throw std::bad_alloc();
        flushCache.Allocate(kFlushCacheInitial, 16);
    }
    ~State() { CxPlatformDeleteLock(lock); }

    // Starts the stream position afresh but keeps the engine, frame duration, quality value,
    // skipCount and counters. A decode releases a picture that went in PictureDelay() decodes
    // earlier, so the index starts that far back: with a delay of 1 and index 0, the held first
    // unit gets -1 and the second unit, which releases the first picture, gets 0.
    void Restart(int32_t index) {
        queue.Clear();
        heldCount = bridge.PictureDelay();
        displayIndex = index - int32_t(bridge.PictureDelay());
        synced = false;
        skipLeadingB = true;
        syncReference = -1;
        discontinuity = false;
        lastQuality = Quality{Famine, 1000, 0, 0};
        skipMode = kSkipNone;
        endOfStream = false;
    }

    // The index moves on for dropped units as well, so the pictures after a gap keep their proper
    // times. Any drop, including one made for sync, uses up one skipCount; a decode uses up one
    // held picture instead.
    void Consume(uint32_t length, bool decoded) {
        queue.Consume(length);
        if (decoded) {
            if (heldCount > 0)
                --heldCount;
        } else {
            if (skipCount > 0)
                --skipCount;
            discontinuity = true;
            ++counters.dropped;
        }
        ++displayIndex;
    }

    // Zero asks for half as much again: 2048 becomes 3072, and 1500000 would become 2250000 but is
    // limited to 2097152. The test against Pending comes last so that no limit can cut off bytes
    // not yet consumed.
    void SetCapacity(uint32_t bytes) {
        uint64_t want = bytes ? bytes : uint64_t(queue.Capacity()) * 3 / 2;
        if (want < kMinCapacity)
            want = kMinCapacity;
        if (want > kMaxCapacity)
            want = kMaxCapacity;
        if (want < queue.Pending())
            want = queue.Pending();
        if (want != queue.Capacity())
            queue.Resize(uint32_t(want));
    }

    CxPlatformLock* lock;
    DecompressorBridge bridge;
    CodedPictureQueue queue;
    int64_t frameDuration;
    uint32_t heldCount = 1;
    int32_t displayIndex = -1;
    bool synced = false;
    bool skipLeadingB = true;
    int32_t syncReference = -1; // temporal_reference of the I picture synced at
    bool discontinuity = false;
    uint32_t qualityValue;
    Quality lastQuality{Famine, 1000, 0, 0};
    uint32_t skipCount = 0;
    uint32_t skipMode = kSkipNone;
    bool endOfStream = false;
    bool initialFrameReleased = false; // by the last decode
    // The coded flush picture and the key it was made for.
    CxAlignedBuffer flushCache;
    // Zero means that no flush picture has been made yet.
    uint32_t flushLength = 0;
    uint32_t flushWidth = 0, flushHeight = 0, flushChroma = 0;
    Counters counters{};
};

DecodeContext::DecodeContext(uint32_t initialCapacity, int64_t frameDuration, uint32_t qualityValue)
    : m_state(new State(initialCapacity, frameDuration, qualityValue)) {
    Reset();
}

DecodeContext::~DecodeContext() {
    delete m_state;
}

// Goes further than RestartAt: it also ends the bridge and forgets pending skips and the initial
// frame mark.
void DecodeContext::Reset() {
    State& s = *m_state;
    LockHold hold(s.lock);
    s.bridge.End();
    s.initialFrameReleased = false;
    s.Restart(0);
    s.skipCount = 0;
}

void DecodeContext::RestartAt(int32_t index) {
    State& s = *m_state;
    LockHold hold(s.lock);
    s.Restart(index);
}

void DecodeContext::RestartAtTime(int64_t start) {
    State& s = *m_state;
    LockHold hold(s.lock);
    // The division rounds down: a start of 1000000 with a duration of 400000 gives index 2. An
    // unknown duration starts at index 0.
    s.Restart(s.frameDuration > 0 ? int32_t(start / s.frameDuration) : 0);
}

HRESULT DecodeContext::Begin(const VideoBitmapHeader& input, const VideoBitmapHeader& output) {
    State& s = *m_state;
    LockHold hold(s.lock);
    return s.bridge.Begin(input, output);
}

HRESULT DecodeContext::Configure(const VideoBitmapHeader& input, const VideoBitmapHeader& output,
                                 const RECT& target) {
    State& s = *m_state;
    LockHold hold(s.lock);
    return s.bridge.Configure(input, output, target);
}

// May take only part of the data, so the caller must come back with the rest. A return of 0 for
// non-empty data means that a unit has to be decoded first.
uint32_t DecodeContext::Append(const uint8_t* data, uint32_t length) {
    State& s = *m_state;
    LockHold hold(s.lock);
    // An empty append never takes a byte, so without this test the loop would grow the queue to
    // its limit and, with no complete unit waiting, clear it again and again.
    if (length == 0)
        return 0;
    for (;;) {
        const uint32_t taken = s.queue.Append(data, length);
        if (taken)
            return taken;
        const uint8_t* start;
        uint32_t unitLength, type;
        // Below the limit the queue grows even if a complete unit is waiting. Each pass adds half,
        // and the loop then tries the append again.
        if (s.queue.Capacity() < kMaxCapacity) {
            s.SetCapacity(0);
        } else if (s.queue.GetUnit(&start, &unitLength, &type)) {
            return 0; // a complete unit waits: decoding it makes room
        } else {
            // Full from the unit start to the end at the largest size: the
            // unit never completes. Drop it and search the new bytes afresh.
            s.queue.Clear();
            s.discontinuity = true;
            ++s.counters.discarded;
        }
    }
}

void DecodeContext::SetCapacity(uint32_t bytes) {
    State& s = *m_state;
    LockHold hold(s.lock);
    s.SetCapacity(bytes);
}

uint32_t DecodeContext::Capacity() const {
    State& s = *m_state;
    LockHold hold(s.lock);
    return s.queue.Capacity();
}

bool DecodeContext::PeekSequenceHeader(const uint8_t* data, uint32_t length, SequenceInfo* info) {
    State& s = *m_state;
    LockHold hold(s.lock);
    const bool found = ParseSequenceInfo(data, data + length, *info);
    // The margin of 2048 leaves room beyond the declared buffer: 229376 bytes give a capacity of
    // 231424. When no header is found, info still holds the caller's values and the capacity
    // follows them, so it must come in initialised.
    s.SetCapacity(info->vbvBufferBytes > kMaxCapacity ? kMaxCapacity : info->vbvBufferBytes + 2048);
    return found;
}

// The chosen unit stays in the queue until DecodeNext or Consume removes it. False means that no
// complete unit is left, so more data or the end of the stream is needed.
bool DecodeContext::NextPicture(uint32_t* pictureType, int64_t* timeStamp, bool* held,
                                bool* discontinuity) {
    State& s = *m_state;
    LockHold hold(s.lock);
    *pictureType = 255;
    *timeStamp = 0;
    *held = false;
    *discontinuity = false;
    const uint8_t* start;
    uint32_t length, type;
    while (s.queue.GetUnit(&start, &length, &type)) {
        // Sync rule: start at an I picture; the B pictures right after it
        // would need the picture before it. A B picture shown after the I
        // picture is not one of those: it follows a P picture whose header
        // was lost and has the I picture to predict from.
        bool drop = false;
        if (!s.synced) {
            if (type == kPictureI) {
                s.synced = s.skipLeadingB = true;
                s.syncReference = TemporalReference(start, length);
            } else {
                drop = true;
            }
        } else if (s.skipLeadingB) {
            if (type == kPictureB) {
                const int32_t reference = TemporalReference(start, length);
                drop = s.syncReference < 0 || reference <= s.syncReference;
            } else {
                s.skipLeadingB = false;
            }
        }
        // Skip rule for lateness; dropping an anchor waits for the next I.
        if (!drop && s.skipCount > 0 && !s.endOfStream) {
            // In this mode other pictures pass without using up skipCount, so the count is of B
            // pictures dropped, not of pictures seen.
            if (s.skipMode == kSkipB) {
                drop = type == kPictureB;
            } else if (s.skipMode == kSkipAll) {
                drop = true;
                // The engine still holds the anchor before this one, which
                // only this anchor's decode would have released in its
                // place: the decode that resumes at the next I picture
                // releases it late, so that decode is held.
                if (type == kPictureI || type == kPictureP) {
                    s.synced = false;
                    s.heldCount = s.bridge.PictureDelay();
                }
            }
        }
        if (drop) {
            s.Consume(length, false);
            continue;
        }
        *pictureType = type;
        *held = s.heldCount > 0;
        *discontinuity = s.discontinuity;
        // Reported once, with the first picture after the gap; a second call before the decode
        // would no longer show it.
        s.discontinuity = false;
        *timeStamp = int64_t(s.displayIndex) * s.frameDuration;
        return true;
    }
    return false;
}

// A null buffer decodes the front unit; a real buffer only fetches what that decode released, so
// the two calls come in this order. S_FALSE means no unit in the first case and nothing written in
// the second.
HRESULT DecodeContext::DecodeNext(uint8_t* outputBuffer) {
    State& s = *m_state;
    LockHold hold(s.lock);
    if (!outputBuffer) {
        const uint8_t* start;
        uint32_t length, type;
        if (!s.queue.GetUnit(&start, &length, &type))
            return S_FALSE;
        const HRESULT hr = s.bridge.Decompress(start, length, nullptr);
        // The HRESULT and the bridge's own result are separate: the counters and the initial frame
        // test follow the latter.
        const bool ok = s.bridge.LastResult() == kDecompressOk;
        if (ok)
            ++s.counters.decoded;
        else
            ++s.counters.failed;
        // The first picture an engine decodes releases the black frame it
        // was made with, not a picture of the stream. It is held as a rule;
        // when the held decode failed it must not reach the output either.
        const MpegVideoDecoder* engine = s.bridge.Decompressor().Engine();
        s.initialFrameReleased = ok && engine && engine->PicturesDecoded() == 1;
        // Consumed even after a failed decode; otherwise the same bad unit would come back for
        // ever. It must follow Decompress, which reads the bytes in place.
        s.Consume(length, true);
        return hr;
    }
    // Only a picture that the last decode released and that fits the
    // configured output is written; otherwise the buffer stays untouched.
    if (s.initialFrameReleased)
        return S_FALSE;
    const HRESULT hr = s.bridge.Decompress(nullptr, 0, outputBuffer);
    if (FAILED(hr))
        return hr;
    return s.bridge.LastResult() == kDecompressOk ? S_OK : S_FALSE;
}

void DecodeContext::Consume(uint32_t length, bool decoded) {
    State& s = *m_state;
    LockHold hold(s.lock);
    s.Consume(length, decoded);
}

// Acts only when bit 31 of the quality value is set and the duration is known. With a duration of
// 400000, up to 200000 late clears skipping; 1000000 late rounds up to 3 pictures and drops B
// pictures; 3000000 late gives 8, and if that is later than the last message, pictures of every
// type are dropped.
HRESULT DecodeContext::AlterQuality(const Quality& message) {
    State& s = *m_state;
    LockHold hold(s.lock);
    const int64_t duration = s.frameDuration;
    if ((s.qualityValue & 0x80000000u) && duration > 0) {
        if (message.Late <= duration / 2) {
            s.skipMode = kSkipNone;
        } else {
            s.skipCount = uint32_t((message.Late + duration - 1) / duration);
            s.skipMode = kSkipB;
            if (message.Late > s.lastQuality.Late && s.skipCount > 7)
                s.skipMode = kSkipAll;
        }
    }
    // Kept even when skipping is off, since the next message is compared with it to see whether
    // the delay is growing.
    s.lastQuality = message;
    return S_OK;
}

void DecodeContext::SetEndOfStream() {
    State& s = *m_state;
    LockHold hold(s.lock);
    // Turns off the lateness rule, so the last units are not skipped, while the queue now accepts
    // its remaining bytes as a complete unit. Restart clears both.
    s.endOfStream = true;
    s.queue.SetEndOfData();
}

// Codes one black picture and keeps it while size and chroma format stay the same. A length of 0
// means there is none. The data belongs to the cache and holds until a call with another size or
// format replaces it.
void DecodeContext::MakeFlushPicture(uint32_t width, uint32_t height, uint32_t chromaFormat,
                                     const uint8_t** data, uint32_t* length) {
    State& s = *m_state;
    LockHold hold(s.lock);
    *data = s.flushCache.Data();
    *length = 0;
    // Nothing to push out of a store that cannot hold such pictures (the
    // encoder would also read past the planes).
    if (width == 0 || height == 0 || width > uint32_t(kMaxPictureWidth) ||
        height > uint32_t(kMaxPictureHeight))
        return;
    if (width != s.flushWidth || height != s.flushHeight || chromaFormat != s.flushChroma ||
        s.flushLength == 0) {
        try {
            // Planes have the full stride and maximum height whatever the picture's size, so every
            // size that passed the check above fits.
            const uint32_t planeBytes = uint32_t(kPictureStride) * kMaxPictureHeight;
            CxAlignedBuffer planes[3];
            uint8_t* table[3];
            for (int i = 0; i < 3; ++i) {
                planes[i].Allocate(planeBytes, 16);
                // Luma 0x10 with chroma 0x80 is black in video range.
                std::memset(planes[i].Data(), i ? 0x80 : 0x10, planeBytes);
                table[i] = planes[i].Data();
            }
            const int32_t w = int32_t(width), h = int32_t(height), c = int32_t(chromaFormat);
            const EncoderSettings settings{1, w, h, 2, 5, 4, 8, 1, c};
            StillPictureEncoder encoder(settings);
            const PictureBuffer black{table, w, h, kPictureStride, c, 1, 1, 0, 0, 1, 3};
            if (!encoder.EncodePicture(black))
                return;
            const uint8_t* coded;
            uint32_t size;
            encoder.GetOutput(&coded, &size);
            if (size == 0)
                return;
            s.flushCache.Allocate(size, 16);
            std::memcpy(s.flushCache.Data(), coded, size);
            // Length and key are set after the copy, so an exception before this point leaves the
            // old key in force.
            s.flushLength = size;
            s.flushWidth = width;
            s.flushHeight = height;
            s.flushChroma = chromaFormat;
        } catch (...) {
            // The cache stays as it was.
            if (width != s.flushWidth || height != s.flushHeight || chromaFormat != s.flushChroma)
                return;
        }
    }
    *data = s.flushCache.Data();
    *length = s.flushLength;
}

int64_t DecodeContext::FrameDuration() const {
    State& s = *m_state;
    LockHold hold(s.lock);
    return s.frameDuration;
}

void DecodeContext::SetFrameDuration(int64_t frameDuration) {
    State& s = *m_state;
    LockHold hold(s.lock);
    // Times are index times duration and the index is not rescaled, so a change shifts all later
    // times: index 10 moves from 3336670 to 4000000 when 333667 becomes 400000.
    s.frameDuration = frameDuration;
}

bool DecodeContext::ReleasedPictureSize(int32_t* width, int32_t* height,
                                        int32_t* chromaFormat) const {
    State& s = *m_state;
    LockHold hold(s.lock);
    const PictureBuffer& p = s.bridge.Decompressor().LastPicture();
    // The engine's initial black frame does not count as a released picture. On false the three
    // outputs are not written.
    if (!p.planes || s.initialFrameReleased)
        return false;
    *width = p.width;
    *height = p.height;
    *chromaFormat = p.chroma_format;
    return true;
}

bool DecodeContext::SequenceInForce(uint32_t* width, uint32_t* height,
                                    uint32_t* chromaFormat) const {
    State& s = *m_state;
    LockHold hold(s.lock);
    const MpegVideoDecoder* engine = s.bridge.Decompressor().Engine();
    // An engine that has not decoded a picture yet has no sequence to report.
    if (!engine || engine->PicturesDecoded() == 0)
        return false;
    *width = uint32_t(engine->CurrentSequence().horizontal_size);
    *height = uint32_t(engine->CurrentSequence().vertical_size);
    *chromaFormat = uint32_t(engine->CurrentSequence().chroma_format);
    return true;
}

// Returns a pointer into the bridge's own data without locking, so the caller must not let a
// decode or reset run while using it.
const PictureBuffer* DecodeContext::ReleasedPicture() const {
    const PictureBuffer& p = m_state->bridge.Decompressor().LastPicture();
    return p.planes && !m_state->initialFrameReleased ? &p : nullptr;
}

// Shows the unit at the front without removing it. The pointer leads into the queue's buffer, so
// an Append or capacity change may move the bytes away from it.
bool DecodeContext::SelectedUnit(const uint8_t** start, uint32_t* length) const {
    State& s = *m_state;
    LockHold hold(s.lock);
    uint32_t type;
    return s.queue.GetUnit(start, length, &type);
}

// Null while no engine exists; the caller must keep it from being used across a Reset.
const MpegVideoDecoder* DecodeContext::Engine() const {
    return m_state->bridge.Decompressor().Engine();
}

DecodeContext::Counters DecodeContext::GetCounters() const {
    State& s = *m_state;
    LockHold hold(s.lock);
    return s.counters;
}
