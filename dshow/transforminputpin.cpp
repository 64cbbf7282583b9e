/*
 * Connects the input pin's calls to the filter: connection steps go to the filter's hooks as well
 * as the base class, and streaming calls go on to the filter's methods of the same name. Receive
 * and EndOfStream hold the receive lock, BeginFlush and EndFlush the filter lock. Exceptions from
 * the filter's streaming methods become E_FAIL.
 */
#include "transforminputpin.h"

#include "transform.h"

CTransformInputPin::CTransformInputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                                       LPCWSTR pinName)
    : CBaseInputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CheckConnect(pin);
}

HRESULT CTransformInputPin::BreakConnect() {
    // The hook's result is ignored, so the filter cannot stop a disconnection.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::CompleteConnect(receivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* type) {
    HRESULT hr = m_pTransformFilter->CheckInputType(type);
    // S_FALSE counts as a refusal too, so this tests for S_OK and not with FAILED.
    if (hr != S_OK)
        return hr;
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    // With the output already connected, a new input type must also fit the type agreed
    // downstream.
    if (output && output->IsConnected())
        return m_pTransformFilter->CheckTransform(type, &output->CurrentMediaType());
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, type);
}

HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* output = m_pTransformFilter->m_pOutput;
    if (!output || !output->IsConnected())
        return VFW_E_NOT_CONNECTED;
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* sample) {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    try {
        // The filter sees the sample only when the base class returns S_OK; other results go
        // straight back to the sender. The lock stays held through Transform and delivery, which
        // is what Stop waits for.
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr == S_OK)
            hr = m_pTransformFilter->Receive(sample);
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    try {
        return m_pTransformFilter->EndOfStream();
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // The receive lock is not taken: a Receive in progress may be blocked downstream, and the
    // flush is what frees it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    // The base class goes first, so this pin is flushing before downstream is told.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr))
        return hr;
    try {
        return m_pTransformFilter->BeginFlush();
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected())
        return VFW_E_NOT_CONNECTED;
    HRESULT hr = S_OK;
    try {
        hr = m_pTransformFilter->EndFlush();
    } catch (...) {
        hr = E_FAIL;
    }
    // The reverse order of BeginFlush: downstream leaves the flush before this pin does. It runs
    // even if the filter failed, or the pin would stay in its flushing state.
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CBasePin::NewSegment(start, stop, rate);
    try {
        return m_pTransformFilter->NewSegment(start, stop, rate);
    } catch (...) {
        return E_FAIL;
    }
}
