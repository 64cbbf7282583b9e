// Input pin receiving samples through IMemInputPin. Without an allocator of
// the upstream pin's choosing it offers the platform's memory allocator.
#pragma once

#include "pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                  LPCWSTR pinName);
    ~CBaseInputPin() override;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return CBasePin::QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    // Checks the streaming state and a type change carried by the sample; the
    // derived pin does the work after it.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // S_OK while samples may be received: VFW_E_WRONG_STATE when stopped,
    // S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a run-time error.
    virtual HRESULT CheckStreaming();
    // Passes a quality message upstream (to the sink, else the upstream pin).
    HRESULT PassNotify(const Quality& q);

    bool IsFlushing() const { return m_bFlushing != FALSE; }
    bool IsReadOnly() const { return m_bReadOnly != FALSE; }
    IMemAllocator* Allocator() const { return m_pAllocator; }
    // Properties of the sample being received (valid inside Receive).
    AM_SAMPLE2_PROPERTIES* SampleProps() { return &m_SampleProps; }

protected:
    IMemAllocator* m_pAllocator;
    BOOL m_bReadOnly;
    BOOL m_bFlushing;
    AM_SAMPLE2_PROPERTIES m_SampleProps;
};
