/*
 * Takes media samples from the upstream pin: Receive checks that the pin is streaming, gathers the
 * sample's properties in m_SampleProps and handles a change of type. The allocator is created on
 * request or supplied through NotifyAllocator, and is kept until it is replaced, the connection is
 * broken or the pin is destroyed. m_bFlushing and m_bRunTimeError make Receive turn samples away;
 * EndFlush and Inactive clear both.
 */
#include "inputpin.h"

#include <cstring>

#include "filter.h"

CBaseInputPin::CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT), m_pAllocator(nullptr),
      m_bReadOnly(FALSE), m_bFlushing(FALSE) {
    memset(&m_SampleProps, 0, sizeof m_SampleProps);
}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on first request and kept, so later calls return the same allocator. After a failure
    // the member is null and the next call tries again.
    if (!m_pAllocator) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) {
            m_pAllocator = nullptr;
            *allocator = nullptr;
            return hr;
        }
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) {
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new reference comes first because the allocator passed in may be the one already held,
    // for example from GetAllocator.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

// Flushing gives S_FALSE, which is a success code, so callers must compare with S_OK instead of
// using FAILED. It is tested before the run-time error, so a pin with both set reports S_FALSE.
HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* sample) {
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;

    IMediaSample2* sample2 = nullptr;
    // IMediaSample2 lends its type; IMediaSample::GetMediaType gives one to free.
    bool ownsType = false;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)))) {
        hr = sample2->GetProperties(sizeof m_SampleProps, reinterpret_cast<BYTE*>(&m_SampleProps));
        sample2->Release();
        if (FAILED(hr))
            return hr;
    } else {
        // Without IMediaSample2 the same structure is built from single calls. Clearing it first
        // keeps the previous sample's values from showing through where a call supplies nothing.
        memset(&m_SampleProps, 0, sizeof m_SampleProps);
        m_SampleProps.cbData = sizeof m_SampleProps;
        m_SampleProps.dwSampleFlags = 0;
        if (sample->IsSyncPoint() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (sample->IsPreroll() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsDiscontinuity() == S_OK)
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (SUCCEEDED(sample->GetTime(&m_SampleProps.tStart, &m_SampleProps.tStop)))
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        // S_FALSE, meaning no type change, is a success code too, so SUCCEEDED would not do here.
        if (sample->GetMediaType(&m_SampleProps.pMediaType) == S_OK) {
            m_SampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            ownsType = true;
        }
        sample->GetPointer(&m_SampleProps.pbBuffer);
        m_SampleProps.lActual = sample->GetActualDataLength();
        m_SampleProps.cbBuffer = sample->GetSize();
    }

    if (m_SampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        // A new type from upstream: it must be one this pin accepts.
        CMediaType changed;
        // Starts as a failure so that a missing type or a failed Set is refused like one
        // CheckMediaType rejects.
        HRESULT check = E_FAIL;
        if (m_SampleProps.pMediaType && SUCCEEDED(changed.Set(*m_SampleProps.pMediaType)))
            check = CheckMediaType(&changed);
        // Freed whatever the check said, and nulled so m_SampleProps keeps no dangling pointer.
        if (ownsType) {
            DeleteMediaType(m_SampleProps.pMediaType);
            m_SampleProps.pMediaType = nullptr;
        }
        if (check != S_OK) {
            // Set first, so that CheckStreaming refuses further samples; then the stream is ended
            // and the graph is told of the error.
            m_bRunTimeError = TRUE;
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        SetMediaType(&changed);
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *processed = 0;
    while (count-- > 0) {
        // The processed count is also the index: if the third of five samples returns S_FALSE, the
        // result is S_FALSE with 2 processed.
        hr = Receive(samples[*processed]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

// S_OK tells the upstream pin that Receive may block.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    m_bRunTimeError = FALSE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBaseInputPin::PassNotify(const Quality& q) {
    // A quality sink that was set takes precedence; otherwise the message goes to the connected
    // pin, if it offers IQualityControl.
    if (m_pQSink)
        return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected)
        return VFW_E_NOT_FOUND;
    IQualityControl* upstream = nullptr;
    HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&upstream));
    if (FAILED(hr) || !upstream)
        return VFW_E_NOT_FOUND;
    hr = upstream->Notify(m_pFilter, q);
    upstream->Release();
    return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitted before this pin lets go of it. A later connection starts with no allocator.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    return S_OK;
}
