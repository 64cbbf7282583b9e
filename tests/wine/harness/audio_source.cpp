/*
 * Feeds caller-supplied bytes into a graph without a streaming thread of its own. Once the pin is
 * connected and the graph is active, each push takes a buffer from the agreed allocator, fills it
 * and delivers it on the calling thread. The result of a push therefore reflects what downstream
 * did with that very sample, and end of stream follows the samples pushed before it.
 */
#include <cstring>
#include <new>

#include "audio_graph.h"

class AudioPushSource::Pin : public CBaseOutputPin {
public:
    Pin(AudioPushSource* filter, const CMediaType& type, long bufferSize, HRESULT* hr)
        : CBaseOutputPin("Audio push source output", filter, &filter->m_lock, hr, L"Out"),
          m_type(type), m_bufferSize(bufferSize) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position < 0)
            return E_INVALIDARG;
        // This is a success code: it ends the enumeration of types without counting as an error.
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // Requests are raised but not lowered. One buffer of 1000 bytes becomes 4 of 4096 with the
        // default size, while a larger downstream request stays as it is.
        ALLOCATOR_PROPERTIES want = *request;
        if (want.cBuffers < 4)
            want.cBuffers = 4;
        if (want.cbBuffer < m_bufferSize)
            want.cbBuffer = m_bufferSize;
        if (want.cbAlign < 1)
            want.cbAlign = 1;
        ALLOCATOR_PROPERTIES got = {};
        HRESULT hr = allocator->SetProperties(&want, &got);
        if (FAILED(hr))
            return hr;
        // An allocator may succeed yet grant less than asked, so the granted size is checked too.
        return got.cbBuffer >= m_bufferSize ? S_OK : E_FAIL;
    }

private:
    CMediaType m_type;
    long m_bufferSize;
};

AudioPushSource* AudioPushSource::Create(const CMediaType& type, long bufferSize) {
    auto* source = new (std::nothrow) AudioPushSource(type, bufferSize);
    if (!source)
        return nullptr;
    // The constructor leaves the pin null when it could not be made; the object has no references
    // yet and can be deleted directly.
    if (!source->m_pin) {
        delete source;
        return nullptr;
    }
    source->NonDelegatingAddRef();
    return source;
}

AudioPushSource::AudioPushSource(const CMediaType& type, long bufferSize)
    : CBaseFilter("Audio push source", nullptr, &m_lock, GUID_NULL), m_pin(nullptr) {
    HRESULT hr = S_OK;
    m_pin = new (std::nothrow) Pin(this, type, bufferSize, &hr);
    if (m_pin && FAILED(hr)) {
        delete m_pin;
        m_pin = nullptr;
    }
}

AudioPushSource::~AudioPushSource() { delete m_pin; }

CBasePin* AudioPushSource::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

IMemAllocator* AudioPushSource::Allocator() const { return m_pin->Allocator(); }

HRESULT AudioPushSource::Push(const uint8_t* data, long length, bool timed, REFERENCE_TIME start,
                              REFERENCE_TIME stop, const AM_MEDIA_TYPE* type) {
    IMediaSample* sample = nullptr;
    // This waits while all buffers are in use, so a downstream filter that holds on to samples can
    // block the test thread here. It fails when the allocator is not committed.
    HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // The length is checked before the copy. The sample must go back on this path as well, or the
    // pool would be one buffer short.
    if (length > sample->GetSize()) {
        sample->Release();
        return E_INVALIDARG;
    }
    std::memcpy(buffer, data, length);
    sample->SetActualDataLength(length);
    if (timed)
        sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    if (type)
        sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(type));
    hr = m_pin->Deliver(sample);
    // Gives up this function's own reference; a downstream filter that kept the sample holds
    // another.
    sample->Release();
    return hr;
}

HRESULT AudioPushSource::PushEndOfStream() { return m_pin->DeliverEndOfStream(); }
