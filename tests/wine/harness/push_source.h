// A push source filter for graph tests: one output pin ("Out") that offers
// exactly one media type and, once the graph is paused or running, delivers
// a list of samples (byte ranges of a buffer, with their flags and times)
// from a thread of its own, then end of stream. GetClassID answers the
// CLSID it was made with, so it can stand in for a named upstream filter.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "filter.h"
#include "media_file.h"
#include "mediatype.h"
#include "outputpin.h"

// {6C1D54E2-8B0F-4C3A-9E57-1F2A4B6D8C90}: the source's own identifier.
extern const CLSID CLSID_LmTestPushSource;

class PushSource;

class PushSourcePin : public CBaseOutputPin {
public:
    PushSourcePin(PushSource* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    PushSource* m_pSource;
};

class PushSource : public CBaseFilter {
public:
    // A new source with no references (the caller takes the first).
    static PushSource* Create(const CMediaType& type, const CLSID& clsid = CLSID_LmTestPushSource);


    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    // The output pin (not AddRef'd).
    IPin* Output() { return m_pPin; }
    const CMediaType& OfferedType() const { return m_type; }

    // What to deliver: byte ranges of `bytes` (kept alive by the source).
    // Set before the output connects: its buffers are sized for the largest
    // sample (at least 64 KiB), and longer samples are cut to a buffer.
    void SetSamples(std::shared_ptr<const std::vector<uint8_t>> bytes, std::vector<PlannedSample> samples);
    // All of an elementary-stream file, cut at its start codes.
    void SetSamples(const MediaFile& file);

    // Samples delivered so far, and the last Deliver result.
    long Delivered() const { return m_delivered; }
    HRESULT LastResult() const { return m_lastResult; }
    // The streaming thread has delivered end of stream.
    bool Finished() const { return m_finished; }

private:
    friend class PushSourcePin;
    PushSource(const CMediaType& type, const CLSID& clsid);
    ~PushSource() override;

    void StartThread();
    void StopThread();
    void Push();

    CCritSec m_lock;
    CMediaType m_type;
    PushSourcePin* m_pPin;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
    std::vector<PlannedSample> m_samples;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_delivered{0};
    std::atomic<HRESULT> m_lastResult{S_OK};
    std::atomic<bool> m_finished{false};
};

// Media types a demultiplexer or an AVI splitter gives for a stream:
// MPEG-2 video in MPEG2VIDEOINFO carrying the sequence header bytes;
// MPEG-1 video in MPEG1VIDEOINFO (payload or packet subtype); the AVI
// stream's FOURCC subtype in a VIDEOINFOHEADER.
CMediaType Mpeg2VideoType(const MediaFile& file);
CMediaType Mpeg1VideoType(const MediaFile& file, bool packet = false);
CMediaType AviVideoType(const MediaFile& file);
// The type a file calls for: AVI, MPEG-2 or MPEG-1 by its contents.
CMediaType StreamType(const MediaFile& file);
