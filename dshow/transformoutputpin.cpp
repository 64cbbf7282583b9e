/*
 * Forwards the output side of a connection to the owning filter and lets the base pin finish the
 * step. CheckConnect, CheckMediaType and GetMediaType refuse to work until the filter's input pin
 * is connected, because output types are judged against the input's current type. The filter is
 * asked first when a connection is checked, completed or broken, while a new media type goes to
 * the base pin first.
 */
#include "transformoutputpin.h"

#include "transform.h"

// The seek helper is given filter->m_pInput as it stands here, so the filter must create its input
// pin before this one.
CTransformOutputPin::CTransformOutputPin(const char* objectName, CTransformFilter* filter, HRESULT* phr,
                                         LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, &filter->m_csFilter, phr, pinName), m_pTransformFilter(filter),
      m_SeekPassThru(this, filter->m_pInput, &filter->m_csFilter) {}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(&m_SeekPassThru), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pin) {
    // The output type is built from the input type.
    if (!m_pTransformFilter->m_pInput || !m_pTransformFilter->m_pInput->IsConnected())
        return E_UNEXPECTED;
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* receivePin) {
    HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected())
        return E_INVALIDARG;
    return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), type);
}

// If the base pin fails to take the type, the filter is not told of it.
HRESULT CTransformOutputPin::SetMediaType(const CMediaType* type) {
    HRESULT hr = CBasePin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CTransformOutputPin::GetMediaType(int position, CMediaType* type) {
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    if (!input || !input->IsConnected())
        return E_UNEXPECTED;
    return m_pTransformFilter->GetMediaType(position, type);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    return m_pTransformFilter->DecideBufferSize(allocator, request);
}

// An exception must not cross a COM call, so one thrown by AlterQuality is turned into E_FAIL.
STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = S_FALSE;
    try {
        hr = m_pTransformFilter->AlterQuality(q);
    } catch (...) {
        return E_FAIL;
    }
    // S_OK and failure codes end the message here; S_FALSE alone goes on to the input pin.
    if (hr != S_FALSE)
        return hr;
    CTransformInputPin* input = m_pTransformFilter->m_pInput;
    return input ? input->PassNotify(q) : VFW_E_NOT_FOUND;
}
