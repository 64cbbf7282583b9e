// Media-graph filter: IBaseFilter (with IMediaFilter and IPersist) over the
// pins a derived class supplies through GetPinCount/GetPin. State changes run
// under the filter lock the derived class passes in.
#pragma once

#include "critsec.h"
#include "unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
public:
    CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* clsid) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** pins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    virtual int GetPinCount() = 0;
    // The n-th pin, not AddRef'd; null past the end.
    virtual CBasePin* GetPin(int n) = 0;
    // Stream time: the clock's time minus the run start (E_FAIL without a clock
    // or when not running).
    virtual HRESULT StreamTime(REFERENCE_TIME* time);
    // Sends an event to the graph (IMediaEventSink), when the graph has one.
    HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);

    // Bumped whenever the set of pins changes; enumerators compare it.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

    bool IsStopped() const { return m_State == State_Stopped; }
    bool IsActive() const { return m_State != State_Stopped; }
    CCritSec* pStateLock() const { return m_pLock; }
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }

protected:
    FILTER_STATE m_State;
    IReferenceClock* m_pClock;
    REFERENCE_TIME m_tStart;
    CLSID m_clsid;
    CCritSec* m_pLock;
    // Display name (new[]-allocated, owned); the graph's name replaces it.
    WCHAR* m_pName;
    // Not AddRef'd: the graph owns the filter.
    IFilterGraph* m_pGraph;
    IMediaEventSink* m_pSink;
    volatile LONG m_PinVersion;
};
