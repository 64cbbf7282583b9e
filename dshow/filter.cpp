/*
 * Runs a filter's stopped, paused and running states by passing each change to its connected pins,
 * and keeps its clock, name and graph. Going from stopped to running passes through Pause, so pins
 * see Active before Run; Stop calls Inactive on them. State changes, clock changes, joining a
 * graph and pin lookup take m_pLock. The clock is held by reference but the graph and its event
 * sink are not, so the graph must clear them with JoinFilterGraph(nullptr) before it goes away.
 */
#include "filter.h"

#include <cwchar>
#include <new>

#include "enumpins.h"
#include "pin.h"

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer), m_State(State_Stopped), m_pClock(nullptr), m_tStart(0), m_clsid(clsid),
      m_pLock(lock), m_pName(nullptr), m_pGraph(nullptr), m_pSink(nullptr), m_PinVersion(1) {}

CBaseFilter::CBaseFilter(const char* name, LPUNKNOWN outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid) {}

// m_pGraph and m_pSink carry no reference, so only the name and the clock are given up here.
CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* clsid) {
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* clock) {
    CAutoLock lock(m_pLock);
    // Taking the new reference first keeps the clock alive when the same one is set again. Null
    // just removes the clock.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                // A failing pin doesn't end the loop: the rest are still made inactive, the first
                // error is returned and the filter ends up stopped.
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result))
                    result = hr;
            }
        }
    }
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Coming from running, the pins are already active, so just the state changes.
    if (m_State == State_Stopped) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start) {
    CAutoLock lock(m_pLock);
    // Stored before any pin starts, so that StreamTime already counts from the new start when the
    // pins run.
    m_tStart = start;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again, so the lock must let its owning thread enter twice.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, n = GetPinCount(); i < n; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME* time) {
    if (!time)
        return E_POINTER;
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    // A clock at 5,000,000 and a start of 2,000,000 give 3,000,000, which is 0.3 s in 100 ns
    // units.
    REFERENCE_TIME now = 0;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr))
        return hr;
    *time = now - m_tStart;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** pins) {
    if (!pins)
        return E_POINTER;
    *pins = new (std::nothrow) CEnumPins(this, nullptr);
    if (!*pins)
        return E_OUTOFMEMORY;
    (*pins)->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
    if (!id || !pin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
        CBasePin* candidate = GetPin(i);
        if (candidate && candidate->Name() && wcscmp(candidate->Name(), id) == 0) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info)
        return E_POINTER;
    info->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy writes no terminator when the name fills the space, hence the explicit one.
        // Longer names are cut to MAX_FILTER_NAME - 1 characters.
        wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    CAutoLock lock(m_pLock);
    m_pGraph = graph;
    m_pSink = nullptr;
    if (graph) {
        // The event sink is the graph itself: kept without a reference, like the graph.
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
            m_pSink->Release();
        else
            m_pSink = nullptr;
    }
    if (name) {
        size_t length = wcslen(name) + 1;
        // The copy is made before the old name is freed, so a failed allocation leaves the old
        // name in place. A null name keeps it too.
        auto* copy = new (std::nothrow) WCHAR[length];
        if (!copy)
            return E_OUTOFMEMORY;
        wcscpy(copy, name);
        delete[] m_pName;
        m_pName = copy;
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // A completion event with no sender gets this filter's IBaseFilter pointer, so the graph can
    // tell who finished.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}
