// A sink filter for graph tests: one input pin ("In") that accepts any video
// type (or only the subtypes it is told), takes its allocator from upstream
// or the platform's memory allocator, counts the samples it receives and
// reports end of stream to the graph like a renderer. GetClassID answers the
// CLSID it was made with, so it stands in for a named downstream filter
// (the overlay mixers, the AVI decompressor). OnSample and OnEndOfStream
// are the hooks of a recording sink.
#pragma once

#include <atomic>
#include <vector>

#include "filter.h"
#include "inputpin.h"
#include "mediatype.h"

// {3E9B7A15-2D64-4F08-B1C3-5A7E0D9F2B46}: the sink's own identifier.
extern const CLSID CLSID_LmTestSink;

class StandInSink;

class StandInSinkPin : public CBaseInputPin {
public:
    StandInSinkPin(StandInSink* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;

private:
    StandInSink* m_pSink;
};

class StandInSink : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // A new sink with no references (the caller takes the first). `accepted`
    // lists the subtypes it takes; empty: every video subtype.
    static StandInSink* Create(const CLSID& clsid = CLSID_LmTestSink, std::vector<GUID> accepted = {});

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // IAMFilterMiscFlags: a renderer, so the graph waits for its end of stream.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Input() { return m_pPin; }

    long Received() const { return m_received; }
    bool EndOfStreamSeen() const { return m_endOfStream; }

protected:
    StandInSink(const CLSID& clsid, std::vector<GUID> accepted);
    ~StandInSink() override;

    // Called for every sample on the streaming thread; S_OK keeps it coming.
    virtual HRESULT OnSample(IMediaSample*) { return S_OK; }
    virtual void OnEndOfStream() {}

private:
    friend class StandInSinkPin;
    CCritSec m_lock;
    StandInSinkPin* m_pPin;
    std::vector<GUID> m_accepted;
    std::atomic<long> m_received{0};
    std::atomic<bool> m_endOfStream{false};
};
