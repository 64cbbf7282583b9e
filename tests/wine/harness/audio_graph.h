// Audio graph pieces for the Windows tests: MPEG audio cut into frames, the
// MPEG1WAVEFORMAT media type that describes it, a push source that the test
// thread drives sample by sample and a sink that records what reaches it.
// Both filters are built on the project's media-graph base classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter.h"
#include "inputpin.h"
#include "mediatype.h"
#include "outputpin.h"

#include <mmreg.h>

// One MPEG audio frame: its byte range in the stream.
struct MpegAudioFrame {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// An MPEG-1 or MPEG-2 audio stream (layers I to III) cut at its frame headers.
struct MpegAudioStream {
    std::vector<uint8_t> bytes;
    std::vector<MpegAudioFrame> frames;
    bool mpeg1 = true;       // ID bit of the first header
    int layer = 0;           // 1, 2 or 3
    int bitrate = 0;         // bits per second of the first frame
    int sampleRate = 0;      // Hz
    int mode = 0;            // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int modeExtension = 0;
    int emphasis = 0;
    bool crc = false;
    bool copyright = false, original = false;
    int samplesPerFrame = 0; // per channel
    int Channels() const { return mode == 3 ? 1 : 2; }
    // Duration of frame i's start, in 100 ns units.
    REFERENCE_TIME FrameStart(size_t i) const {
        return static_cast<REFERENCE_TIME>(i) * samplesPerFrame * 10000000LL / sampleRate;
    }
};

// Cuts `bytes` into frames; false with a reason when they are not MPEG audio
// (no header at the start, a free-format or reserved field, a truncated frame).
bool ParseMpegAudio(std::vector<uint8_t> bytes, MpegAudioStream& stream, std::string& error);
bool LoadMpegAudio(const std::string& path, MpegAudioStream& stream, std::string& error);

// The stream's MPEG1WAVEFORMAT (40 bytes) filled from its first header.
MPEG1WAVEFORMAT MakeMpeg1WaveFormat(const MpegAudioStream& stream);
// MEDIATYPE_Audio / `subtype` / FORMAT_WaveFormatEx with `format` as its block.
void MakeAudioType(const GUID& subtype, const MPEG1WAVEFORMAT& format, CMediaType* type);

// Push source with one output pin, "Out", that offers exactly one media type
// and accepts no other. The test thread pushes samples once the graph runs.
// Create() returns an object with one reference.
class AudioPushSource : public CBaseFilter {
public:
    static AudioPushSource* Create(const CMediaType& type, long bufferSize = 4096);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // One sample with these bytes, times (when `timed`), sync point set, and
    // `type` attached when given. Returns the result of the downstream Receive
    // (or of getting the buffer).
    HRESULT Push(const uint8_t* data, long length, bool timed, REFERENCE_TIME start,
                 REFERENCE_TIME stop, const AM_MEDIA_TYPE* type = nullptr);
    HRESULT PushEndOfStream();
    // The allocator the output pin agreed on (not AddRef'd), null before.
    IMemAllocator* Allocator() const;

private:
    AudioPushSource(const CMediaType& type, long bufferSize);
    ~AudioPushSource() override;
    class Pin;
    CCritSec m_lock;
    Pin* m_pin;
};

// What the sink saw of one sample.
struct AudioRecordedSample {
    std::vector<uint8_t> bytes;
    long length = 0;
    HRESULT timeResult = E_FAIL; // IMediaSample::GetTime
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false;
    bool typeAttached = false;
    CMediaType type;             // the attached type, when there is one
    IMemAllocator* allocator = nullptr; // the input pin's allocator then (not AddRef'd)
};

// Renderer-like sink with one input pin, "In", that accepts every type of
// `majortype` and `subtype` (GUID_NULL: any) and records every sample. By default it has
// no allocator of its own, as the platform's renderers; with `ownAllocator`
// it offers one and refuses any other.
class AudioRecordingSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    static AudioRecordingSink* Create(const GUID& majortype, const GUID& subtype = GUID_NULL,
                                 bool ownAllocator = false);

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A renderer to the graph: its end of stream counts for EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    std::vector<AudioRecordedSample> Samples();
    int EndOfStreams() const { return m_endOfStreams; }
    const CMediaType& ConnectedType() const;

private:
    AudioRecordingSink(const GUID& majortype, const GUID& subtype, bool ownAllocator);
    ~AudioRecordingSink() override;
    class Pin;
    friend class Pin;
    CCritSec m_lock;
    CCritSec m_recordLock;
    Pin* m_pin;
    std::vector<AudioRecordedSample> m_samples;
    volatile LONG m_endOfStreams = 0;
};

// A filter created straight from a module's class object (LoadLibrary,
// DllGetClassObject, IClassFactory::CreateInstance), without registration.
// The module stays loaded. Returns CreateInstance's result.
HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter);
// Entry `function` of the import table of `module` for `dll`; the old
// address goes to *original. False when the module does not import it.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                 void** original);
