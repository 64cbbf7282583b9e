// Media-graph pin: connection (with media-type negotiation), the connected
// type, enumeration of the pin's preferred types, and quality messages. The
// derived pin supplies CheckMediaType and GetMediaType; connection hooks
// (CheckConnect, CompleteConnect, BreakConnect, SetMediaType) are virtual.
#pragma once

#include "critsec.h"
#include "mediatype.h"
#include "unknown.h"

class CBaseFilter;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
             LPCWSTR pinName, PIN_DIRECTION direction);
    ~CBasePin() override;

    // A pin's lifetime is its filter's: references go to the filter.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPin
    STDMETHODIMP Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** types) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override = 0;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* sink) override;

    // S_OK when the type is acceptable; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    // Records the agreed type.
    virtual HRESULT SetMediaType(const CMediaType* type);
    // Checks the peer before any type is tried.
    virtual HRESULT CheckConnect(IPin* pin);
    // Releases what CheckConnect and CompleteConnect took.
    virtual HRESULT BreakConnect();
    // Both ends agreed: last chance to refuse.
    virtual HRESULT CompleteConnect(IPin* receivePin);
    // The position-th preferred type; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int position, CMediaType* type);
    // Enumerators compare it: bumped whenever the preferred types change.
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    // Filter state changes (under the filter lock).
    virtual HRESULT Active() { return S_OK; }
    virtual HRESULT Inactive() { m_bRunTimeError = FALSE; return S_OK; }
    virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

    bool IsConnected() const { return m_Connected != nullptr; }
    // Not AddRef'd.
    IPin* GetConnected() const { return m_Connected; }
    const CMediaType& CurrentMediaType() const { return m_mt; }
    const WCHAR* Name() const { return m_pName; }
    CBaseFilter* Filter() const { return m_pFilter; }
    bool IsStopped() const;
    // Disconnect without the filter-state check (used by the filter itself).
    HRESULT DisconnectInternal();

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    // Tries one fully specified type with the receiving pin.
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* type);
    // Checks the type and connects to `peer`; as the connecting pin (connector)
    // it asks the peer to receive the connection. Undoes everything on failure.
    HRESULT Establish(IPin* peer, const CMediaType* type, bool connector);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types);
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* partial);
    HRESULT CheckConnectionDirection(IPin* pin);

    WCHAR* m_pName;
    IPin* m_Connected;
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    BOOL m_bRunTimeError;
    // Our own types before the peer's when negotiating.
    BOOL m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;
    IQualityControl* m_pQSink;
    volatile LONG m_TypeVersion;
    CMediaType m_mt;
    REFERENCE_TIME m_tStart;
    REFERENCE_TIME m_tStop;
    double m_dRate;
};
