// IMediaSeeking of a filter's output pin, passed upstream: every call goes
// to the IMediaSeeking of the pin connected to the filter's input pin. The
// upstream interface is looked up per call and released before returning,
// so nothing is held across a disconnection. Without an upstream peer the
// calls fail with E_NOTIMPL (E_NOINTERFACE when the peer cannot seek).
// References go to the owning pin; the object lives inside it.
#pragma once

#include "guids.h"

class CBasePin;
class CCritSec;

class CSeekPassThru : public IMediaSeeking {
public:
    // owner: the output pin whose IUnknown this object's IUnknown is;
    // input: the filter's input pin; lock: guards the input's connection.
    CSeekPassThru(IPin* owner, CBasePin* input, CCritSec* lock);
    virtual ~CSeekPassThru() = default;
    CSeekPassThru(const CSeekPassThru&) = delete;
    CSeekPassThru& operator=(const CSeekPassThru&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetCapabilities(DWORD* capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* format) override;
    STDMETHODIMP QueryPreferredFormat(GUID* format) override;
    STDMETHODIMP GetTimeFormat(GUID* format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
    STDMETHODIMP SetTimeFormat(const GUID* format) override;
    STDMETHODIMP GetDuration(LONGLONG* duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                   const GUID* sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                              DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
    STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double* rate) override;
    STDMETHODIMP GetPreroll(LONGLONG* preroll) override;

protected:
    // The upstream IMediaSeeking with one reference, or a failure code.
    HRESULT GetPeerSeeking(IMediaSeeking** seeking);

    IPin* m_pOwner;
    CBasePin* m_pInput;
    CCritSec* m_pLock;
};
