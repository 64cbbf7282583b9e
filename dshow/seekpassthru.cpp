/*
 * Forwards seeking calls from an output pin to whatever is connected to the filter's input pin.
 * Each IMediaSeeking method expands LM_FORWARD, which hands a lambda to Forward; Forward gets the
 * upstream interface from GetPeerSeeking, runs the lambda and releases the interface. The lock
 * covers only the reading of the connection, so the upstream call runs without it.
 */
#include "seekpassthru.h"

#include "critsec.h"
#include "pin.h"

namespace {

// Runs `call` on the upstream IMediaSeeking of `self`, releasing it after;
// no exception leaves.
template <class Call> HRESULT Forward(CSeekPassThru* self, HRESULT (CSeekPassThru::*peer)(IMediaSeeking**),
                                      Call call) {
    IMediaSeeking* seeking = nullptr;
    HRESULT hr = (self->*peer)(&seeking);
    if (FAILED(hr))
        return hr;
    try {
        // An exception becomes E_FAIL here so that the Release below still runs.
        hr = call(seeking);
    } catch (...) {
        hr = E_FAIL;
    }
    seeking->Release();
    return hr;
}

} // namespace

// The three pointers are stored without taking references, so the objects behind them must outlive
// this one. A reference on the owner would keep the pin alive through its own part.
CSeekPassThru::CSeekPassThru(IPin* owner, CBasePin* input, CCritSec* lock)
    : m_pOwner(owner), m_pInput(input), m_pLock(lock) {}

// Identity and lifetime are the pin's: a client that holds only IMediaSeeking keeps the whole pin
// alive.
STDMETHODIMP CSeekPassThru::QueryInterface(REFIID riid, void** ppv) { return m_pOwner->QueryInterface(riid, ppv); }
STDMETHODIMP_(ULONG) CSeekPassThru::AddRef() { return m_pOwner->AddRef(); }
STDMETHODIMP_(ULONG) CSeekPassThru::Release() { return m_pOwner->Release(); }

HRESULT CSeekPassThru::GetPeerSeeking(IMediaSeeking** seeking) {
    *seeking = nullptr;
    IPin* peer = nullptr;
    {
        // Only the reference is taken under the lock: the call itself may
        // flush this filter from the upstream thread.
        CAutoLock lock(m_pLock);
        peer = m_pInput ? m_pInput->GetConnected() : nullptr;
        // This reference keeps the peer valid if the pins are disconnected once the lock is left.
        if (peer)
            peer->AddRef();
    }
    if (!peer)
        return E_NOTIMPL;
    HRESULT hr = E_NOINTERFACE;
    try {
        hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking));
    } catch (...) {
        hr = E_FAIL;
    }
    peer->Release();
    // Success with a null pointer is turned into a failure, since Forward calls through the
    // pointer without testing it.
    if (SUCCEEDED(hr) && !*seeking)
        hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        *seeking = nullptr;
        // Whatever the query failed with, E_FAIL from an exception included, the caller sees
        // E_NOINTERFACE.
        return E_NOINTERFACE;
    }
    return S_OK;
}

// The member pointer is formed here, inside a member function, because GetPeerSeeking is protected
// and the free function Forward could not name it. Capturing by reference works because the lambda
// runs before the method returns.
#define LM_FORWARD(expr) \
    return Forward(this, &CSeekPassThru::GetPeerSeeking, [&](IMediaSeeking* s) { return s->expr; })

STDMETHODIMP CSeekPassThru::GetCapabilities(DWORD* capabilities) { LM_FORWARD(GetCapabilities(capabilities)); }
STDMETHODIMP CSeekPassThru::CheckCapabilities(DWORD* capabilities) { LM_FORWARD(CheckCapabilities(capabilities)); }
STDMETHODIMP CSeekPassThru::IsFormatSupported(const GUID* format) { LM_FORWARD(IsFormatSupported(format)); }
STDMETHODIMP CSeekPassThru::QueryPreferredFormat(GUID* format) { LM_FORWARD(QueryPreferredFormat(format)); }
STDMETHODIMP CSeekPassThru::GetTimeFormat(GUID* format) { LM_FORWARD(GetTimeFormat(format)); }
STDMETHODIMP CSeekPassThru::IsUsingTimeFormat(const GUID* format) { LM_FORWARD(IsUsingTimeFormat(format)); }
STDMETHODIMP CSeekPassThru::SetTimeFormat(const GUID* format) { LM_FORWARD(SetTimeFormat(format)); }
STDMETHODIMP CSeekPassThru::GetDuration(LONGLONG* duration) { LM_FORWARD(GetDuration(duration)); }
STDMETHODIMP CSeekPassThru::GetStopPosition(LONGLONG* stop) { LM_FORWARD(GetStopPosition(stop)); }
STDMETHODIMP CSeekPassThru::GetCurrentPosition(LONGLONG* current) { LM_FORWARD(GetCurrentPosition(current)); }
STDMETHODIMP CSeekPassThru::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                              const GUID* sourceFormat) {
    LM_FORWARD(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
// Positions and flags pass through unchanged; no time format is converted on the way.
STDMETHODIMP CSeekPassThru::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
    LM_FORWARD(SetPositions(current, currentFlags, stop, stopFlags));
}
STDMETHODIMP CSeekPassThru::GetPositions(LONGLONG* current, LONGLONG* stop) { LM_FORWARD(GetPositions(current, stop)); }
STDMETHODIMP CSeekPassThru::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    LM_FORWARD(GetAvailable(earliest, latest));
}
STDMETHODIMP CSeekPassThru::SetRate(double rate) { LM_FORWARD(SetRate(rate)); }
STDMETHODIMP CSeekPassThru::GetRate(double* rate) { LM_FORWARD(GetRate(rate)); }
STDMETHODIMP CSeekPassThru::GetPreroll(LONGLONG* preroll) { LM_FORWARD(GetPreroll(preroll)); }

#undef LM_FORWARD
