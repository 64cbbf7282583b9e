/*
 * Puts a one-pin video sink together from the DirectShow base classes. The pin checks offered
 * types against the filter's subtype list, lets the base class vet each sample, then counts it and
 * hands it to the filter's OnSample hook. End of stream sets a flag, runs the other hook and
 * raises EC_COMPLETE. Pin and filter share the filter's lock, and the filter owns the pin.
 */
#include "peer_filters.h"

#include <new>

// {3E9B7A15-2D64-4F08-B1C3-5A7E0D9F2B46}
const CLSID CLSID_LmTestSink = {0x3E9B7A15, 0x2D64, 0x4F08, {0xB1, 0xC3, 0x5A, 0x7E, 0x0D, 0x9F, 0x2B, 0x46}};

StandInSinkPin::StandInSinkPin(StandInSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Stand-in sink input", filter, lock, phr, L"In"), m_pSink(filter) {}

HRESULT StandInSinkPin::CheckMediaType(const CMediaType* type) {
    if (type->majortype != MEDIATYPE_Video)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_pSink->m_accepted.empty())
        return S_OK;
    for (const GUID& g : m_pSink->m_accepted)
        if (type->subtype == g)
            return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP StandInSinkPin::Receive(IMediaSample* sample) {
    HRESULT hr = CBaseInputPin::Receive(sample);
    // The base class answers S_FALSE while flushing, so comparing with S_OK keeps such samples out
    // of the count.
    if (hr != S_OK)
        return hr;
    ++m_pSink->m_received;
    return m_pSink->OnSample(sample);
}

STDMETHODIMP StandInSinkPin::EndOfStream() {
    m_pSink->m_endOfStream = true;
    m_pSink->OnEndOfStream();
    // Comes last, so a test woken by EC_COMPLETE already finds EndOfStreamSeen true.
    m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

StandInSink* StandInSink::Create(const CLSID& clsid, std::vector<GUID> accepted) {
    return new (std::nothrow) StandInSink(clsid, std::move(accepted));
}

StandInSink::StandInSink(const CLSID& clsid, std::vector<GUID> accepted)
    : CBaseFilter("Stand-in sink", nullptr, &m_lock, clsid), m_pPin(nullptr), m_accepted(std::move(accepted)) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) StandInSinkPin(this, &m_lock, &hr);
}

StandInSink::~StandInSink() { delete m_pPin; }

STDMETHODIMP StandInSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* StandInSink::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }
