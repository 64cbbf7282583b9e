// A renderer for the graph tests that keeps everything it is given: every
// delivered sample's bytes, times and flags (with the GetDeliveryBuffer
// flags the upstream filter asked for it), end of stream, flushes and
// segments. It hands out its own allocator so that it can attach a new
// media type to a scripted buffer (a downstream format change), answers
// QueryAccept by a policy, and sends scripted IQualityControl::Notify
// messages upstream after given samples. It renders as fast as samples come
// (no clock), sends EC_COMPLETE at end of stream while running, and passes
// IMediaSeeking upstream to the first pin that answers it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter.h"
#include "inputpin.h"
#include "mediatype.h"

// {A97E5B14-2C83-4F0D-B6E1-78D4C0A39F52}
static const CLSID CLSID_LumettaRecordingSink = {0xA97E5B14, 0x2C83, 0x4F0D, {0xB6, 0xE1, 0x78, 0xD4, 0xC0, 0xA3, 0x9F, 0x52}};

struct RecordedSample {
    std::vector<BYTE> bytes;     // the actual data length of the sample
    HRESULT timeResult = E_FAIL; // GetTime's result: S_OK, VFW_S_NO_STOP_TIME or an error
    REFERENCE_TIME start = 0, stop = 0;
    bool sync = false, discontinuity = false, preroll = false;
    DWORD bufferFlags = 0;     // the flags of the GetDeliveryBuffer that gave the buffer
    bool typeAttached = false; // the sample carried a media type
    CMediaType type;           // the connection type the sample is in (after any change)
};

class RecordingSink;

class RecordingPin : public CBaseInputPin {
public:
    RecordingPin(RecordingSink* filter, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

private:
    RecordingSink* m_sink;
};

class RecordingSink : public CBaseFilter, public IAMFilterMiscFlags, public IMediaSeeking {
public:
    explicit RecordingSink(HRESULT* phr);
    ~RecordingSink() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // IMediaSeeking, passed upstream.
    STDMETHODIMP GetCapabilities(DWORD* c) override;
    STDMETHODIMP CheckCapabilities(DWORD* c) override;
    STDMETHODIMP IsFormatSupported(const GUID* f) override;
    STDMETHODIMP QueryPreferredFormat(GUID* f) override;
    STDMETHODIMP GetTimeFormat(GUID* f) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* f) override;
    STDMETHODIMP SetTimeFormat(const GUID* f) override;
    STDMETHODIMP GetDuration(LONGLONG* d) override;
    STDMETHODIMP GetStopPosition(LONGLONG* s) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) override;
    STDMETHODIMP SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override;
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override;
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override;
    STDMETHODIMP SetRate(double r) override;
    STDMETHODIMP GetRate(double* r) override;
    STDMETHODIMP GetPreroll(LONGLONG* p) override;

    // ---- set up before connecting or running ----
    // Types the pin accepts: null accepts every video type.
    void SetAcceptFilter(std::function<bool(const CMediaType&)> accept) { m_accept = std::move(accept); }
    // QueryAccept of a type whose picture size differs from the connected one.
    void SetAcceptSizeChanges(bool accept) { m_acceptSizeChange = accept; }
    // The n-th buffer handed out (0-based, counted over the sink's life)
    // carries this media type, as a renderer changing its surface does.
    void AttachTypeToBuffer(long n, const CMediaType& type);
    // Buffers at least this large (for a wider stride after a format change).
    void SetMinimumBufferSize(long bytes) { m_minBuffer = bytes; }
    // After receiving the n-th sample (0-based), send q upstream.
    void NotifyAfterSample(long n, const Quality& q);
    // Keep the samples' bytes (default on; off for long runs).
    void SetKeepBytes(bool keep) { m_keepBytes = keep; }

    // ---- results ----
    std::vector<RecordedSample> Samples();
    long SampleCount();
    long EndOfStreamCount() const { return m_eos; }
    long FlushCount() const { return m_flushes; }
    long QueryAcceptCount() const { return m_queryAccepts; }
    // Waits for end of stream (true) or the timeout (false).
    bool WaitForEndOfStream(DWORD timeoutMs);
    void Clear();

private:
    friend class RecordingPin;
    friend class ScriptedAllocator;
    HRESULT Record(IMediaSample* sample);
    IMediaSeeking* Upstream();
    DWORD TakeBufferFlags(IMediaSample* sample);

    CCritSec m_lock;
    CCritSec m_recordLock;
    RecordingPin* m_pin = nullptr;
    std::function<bool(const CMediaType&)> m_accept;
    bool m_acceptSizeChange = true;
    long m_minBuffer = 0;
    bool m_keepBytes = true;
    std::map<long, CMediaType> m_attach;
    std::multimap<long, Quality> m_notify;
    std::map<IMediaSample*, DWORD> m_bufferFlags;
    long m_buffers = 0;
    std::vector<RecordedSample> m_samples;
    long m_received = 0;
    volatile long m_eos = 0, m_flushes = 0, m_queryAccepts = 0;
    bool m_eosPending = false;
    HANDLE m_eosEvent = nullptr;
    IMemAllocator* m_allocator = nullptr; // the scripted allocator (ours)
};
