/*
 * Records a copy of each accepted sample along with its times, flags and attached type, for a test
 * to inspect later. Samples arrive in the pin's Receive on the delivering thread and are appended
 * to the filter's list, while the test thread reads that list through Samples(). A record lock
 * separate from the filter lock guards the list; the end-of-stream count is raised with an
 * interlocked increment instead.
 */
#include <new>

#include "audio_graph.h"

class AudioRecordingSink::Pin : public CBaseInputPin {
public:
    Pin(AudioRecordingSink* filter, const GUID& majortype, const GUID& subtype, bool ownAllocator, HRESULT* hr)
        : CBaseInputPin("Recording sink input", filter, &filter->m_lock, hr, L"In"), m_sink(filter),
          m_majortype(majortype), m_subtype(subtype), m_ownAllocator(ownAllocator) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (m_majortype != GUID_NULL && *type->Type() != m_majortype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (m_subtype != GUID_NULL && *type->Subtype() != m_subtype)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override {
        // With no allocator offered here, the upstream output pin has to provide one.
        if (!m_ownAllocator) {
            if (allocator)
                *allocator = nullptr;
            return VFW_E_NO_ALLOCATOR;
        }
        return CBaseInputPin::GetAllocator(allocator);
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
        // The base class keeps the allocator it handed out in m_pAllocator, so a different pointer
        // means that the upstream pin chose another one.
        if (m_ownAllocator && allocator != m_pAllocator)
            return E_FAIL;
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        // The base class checks the streaming state first. Anything but S_OK, such as S_FALSE
        // during a flush, goes back to the caller and the sample is not recorded.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        AudioRecordedSample r;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        r.length = sample->GetActualDataLength();
        // The bytes are copied because the buffer returns to its allocator and is reused once the
        // sample is released.
        if (data && r.length > 0)
            r.bytes.assign(data, data + r.length);
        r.timeResult = sample->GetTime(&r.start, &r.stop);
        r.sync = sample->IsSyncPoint() == S_OK;
        r.discontinuity = sample->IsDiscontinuity() == S_OK;
        AM_MEDIA_TYPE* type = nullptr;
        // GetMediaType returns S_FALSE when no type is attached. Otherwise it allocates a type
        // that the caller must free, hence the copy and the delete.
        if (sample->GetMediaType(&type) == S_OK && type) {
            r.typeAttached = true;
            r.type.Set(*type);
            DeleteMediaType(type);
        }
        r.allocator = m_pAllocator;
        // The lock is taken after the copying, so a reader waits just for the append.
        CAutoLock lock(&m_sink->m_recordLock);
        m_sink->m_samples.push_back(std::move(r));
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        // The count goes up before the event is sent, so a thread woken by the event already sees
        // it.
        InterlockedIncrement(&m_sink->m_endOfStreams);
        m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
        return S_OK;
    }

private:
    AudioRecordingSink* m_sink;
    GUID m_majortype;
    GUID m_subtype;
    bool m_ownAllocator;
};

AudioRecordingSink* AudioRecordingSink::Create(const GUID& majortype, const GUID& subtype, bool ownAllocator) {
    auto* sink = new (std::nothrow) AudioRecordingSink(majortype, subtype, ownAllocator);
    if (!sink)
        return nullptr;
    // A constructor cannot return an error, so a null pin signals failure. No reference exists
    // yet, which is why the object is deleted rather than released.
    if (!sink->m_pin) {
        delete sink;
        return nullptr;
    }
    sink->NonDelegatingAddRef();
    return sink;
}

AudioRecordingSink::AudioRecordingSink(const GUID& majortype, const GUID& subtype, bool ownAllocator)
    : CBaseFilter("Recording sink", nullptr, &m_lock, GUID_NULL), m_pin(nullptr) {
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) Pin(this, majortype, subtype, ownAllocator, &hr);
    if (m_pin && FAILED(hr)) {
        delete m_pin;
        m_pin = nullptr;
    }
}

AudioRecordingSink::~AudioRecordingSink() { delete m_pin; }

CBasePin* AudioRecordingSink::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

STDMETHODIMP AudioRecordingSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

std::vector<AudioRecordedSample> AudioRecordingSink::Samples() {
    // Returns a copy made under the lock, so the caller can go through it while more samples
    // arrive.
    CAutoLock lock(&m_recordLock);
    return m_samples;
}

const CMediaType& AudioRecordingSink::ConnectedType() const { return m_pin->CurrentMediaType(); }
