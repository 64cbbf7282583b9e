/*
 * Moves samples from the input pin through Transform to the output pin and manages the filter's
 * state around that. GetPin creates both pins on first use. For each sample, Receive gets an
 * output buffer, lets Transform fill it, and DeliverTransformed sends or drops it;
 * m_bSampleSkipped carries a drop over to the next buffer. Stop and Pause hold the filter lock and
 * add the receive lock around the streaming hooks, while m_bEOSDelivered keeps Pause from
 * repeating an end of stream.
 */
#include "transform.h"

#include <cwchar>
#include <new>

// The base class receives the address of m_csFilter before that member is constructed, so the base
// constructor must not lock it.
CTransformFilter::CTransformFilter(const char* name, LPUNKNOWN outer, REFCLSID clsid)
    : CBaseFilter(name, outer, &m_csFilter, clsid), m_bEOSDelivered(false), m_bSampleSkipped(false),
      m_bQualityChanged(false), m_pInput(nullptr), m_pOutput(nullptr) {}

CTransformFilter::~CTransformFilter() {
    delete m_pInput;
    delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

void CTransformFilter::CreatePins(HRESULT* hr) {
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, hr, L"XForm In");
    if (m_pInput && SUCCEEDED(*hr))
        m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, hr, L"XForm Out");
}

CBasePin* CTransformFilter::GetPin(int n) {
    if (!m_pInput) {
        HRESULT hr = S_OK;
        CreatePins(&hr);
        // Both pins are kept or neither, which is why Stop and Pause can test m_pInput alone
        // before using m_pOutput.
        if (!m_pInput || !m_pOutput || FAILED(hr)) {
            delete m_pInput;
            m_pInput = nullptr;
            delete m_pOutput;
            m_pOutput = nullptr;
            return nullptr;
        }
    }
    if (n == 0)
        return m_pInput;
    if (n == 1)
        return m_pOutput;
    return nullptr;
}

// The ids "In" and "Out" are not the pin names given in CreatePins. The caller owns the reference
// added to the returned pin.
STDMETHODIMP CTransformFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin)
        return E_POINTER;
    if (wcscmp(id, L"In") == 0)
        *pin = GetPin(0);
    else if (wcscmp(id, L"Out") == 0)
        *pin = GetPin(1);
    else
        return CBaseFilter::FindPin(id, pin);
    if (!*pin)
        return VFW_E_NOT_FOUND;
    (*pin)->AddRef();
    return S_OK;
}

STDMETHODIMP CTransformFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped)
        return S_OK;
    // Pause calls StartStreaming only with both pins connected, so without them there is no
    // StopStreaming to call.
    if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // The input refuses samples first, so the streaming thread leaves Receive.
    m_pInput->Inactive();
    // Waits for a Receive in progress to return, so StopStreaming does not run while a sample is
    // being transformed.
    CAutoLock receive(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = E_FAIL;
    try {
        hr = StopStreaming();
    } catch (...) {
        hr = E_FAIL;
    }
    // When StopStreaming fails, the state stays as it was.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // nothing to do
    } else if (!m_pInput || !m_pInput->IsConnected()) {
        // Nothing will come: tell downstream at once.
        if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        // Going from running to paused does not start streaming again; only leaving the stopped
        // state does.
        if (m_State == State_Stopped) {
            CAutoLock receive(&m_csReceive);
            try {
                hr = StartStreaming();
            } catch (...) {
                hr = E_FAIL;
            }
        }
        if (SUCCEEDED(hr))
            hr = CBaseFilter::Pause();
    }
    // A drop from before the pause is forgotten, so it does not mark the next sample.
    m_bSampleSkipped = false;
    m_bQualityChanged = false;
    return hr;
}

// A derived filter overrides this or Receive; otherwise each sample that gets a buffer fails here.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* sample, IMediaSample** out) {
    *out = nullptr;
    AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    DWORD flags = m_bSampleSkipped ? AM_GBF_PREVFRAMESKIPPED : 0;
    if (!(props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT))
        flags |= AM_GBF_NOTASYNCPOINT;
    bool timed = (props->dwSampleFlags & AM_SAMPLE_TIMEVALID) != 0;
    bool stopped = (props->dwSampleFlags & AM_SAMPLE_STOPVALID) != 0;
    IMediaSample* buffer = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&buffer, timed ? &props->tStart : nullptr,
                                              stopped ? &props->tStop : nullptr, flags);
    if (FAILED(hr))
        return hr;
    if (timed)
        buffer->SetTime(&props->tStart, stopped ? &props->tStop : nullptr);
    buffer->SetSyncPoint((props->dwSampleFlags & AM_SAMPLE_SPLICEPOINT) ? TRUE : FALSE);
    // If one sample is dropped, the next buffer is marked a discontinuity even when its own input
    // sample is continuous.
    buffer->SetDiscontinuity((m_bSampleSkipped || (props->dwSampleFlags & AM_SAMPLE_DATADISCONTINUITY)) ? TRUE : FALSE);
    buffer->SetPreroll((props->dwSampleFlags & AM_SAMPLE_PREROLL) ? TRUE : FALSE);
    LONGLONG mediaStart = 0, mediaStop = 0;
    if (sample->GetMediaTime(&mediaStart, &mediaStop) == S_OK)
        buffer->SetMediaTime(&mediaStart, &mediaStop);
    // Cleared only once a buffer was obtained: after a failed GetDeliveryBuffer the mark stays for
    // the next sample.
    m_bSampleSkipped = false;
    *out = buffer;
    return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* sample) {
    IMediaSample* out = nullptr;
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr;
    return DeliverTransformed(Transform(sample, out), out);
}

// Takes over the reference on out. A drop returns S_OK because S_FALSE from Receive would tell
// upstream to stop sending. An S_FALSE from Deliver itself is returned unchanged and does not
// count as a drop.
HRESULT CTransformFilter::DeliverTransformed(HRESULT hr, IMediaSample* out) {
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
    } else if (hr == S_FALSE) {
        // The transform chose to drop this sample.
        m_bSampleSkipped = true;
        hr = S_OK;
    }
    out->Release();
    return hr;
}

HRESULT CTransformFilter::EndOfStream() {
    HRESULT hr = S_OK;
    if (m_pOutput)
        hr = m_pOutput->DeliverEndOfStream();
    // Set even if the delivery failed or there is no output pin.
    m_bEOSDelivered = true;
    return hr;
}

HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }

HRESULT CTransformFilter::EndFlush() {
    // The stream can end again after a flush, so Pause may once more send an end of stream.
    m_bEOSDelivered = false;
    return m_pOutput ? m_pOutput->DeliverEndFlush() : S_OK;
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return m_pOutput ? m_pOutput->DeliverNewSegment(start, stop, rate) : S_OK;
}
