/*
 * Implements a pin's connecting, disconnecting and reporting. Connect takes the lock,
 * AgreeMediaType finds candidate types from the caller or from both pins' enumerators, and
 * AttemptConnection runs CheckConnect and then Establish for a candidate. The peer's
 * ReceiveConnection enters Establish from the other side. A successful attempt passes
 * CheckConnect, CheckMediaType, SetMediaType and CompleteConnect in that order, and BreakConnect
 * undoes a failed one. m_Connected, a counted reference to the peer, and m_mt, the agreed type,
 * together describe the connection and change under m_pLock while connecting and disconnecting.
 */
#include "pin.h"

#include <cwchar>
#include <new>

#include "enummediatypes.h"
#include "filter.h"

// The filter pointer is stored without AddRef, since the pin's own references are counted on the
// filter and one back to it would form a cycle. phr is written on failure alone, so the caller
// must initialize it. The stop time starts at the largest signed 64-bit value, an open-ended
// segment.
CBasePin::CBasePin(const char* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                   LPCWSTR pinName, PIN_DIRECTION direction)
    : CUnknown(objectName, nullptr), m_pName(nullptr), m_Connected(nullptr), m_dir(direction),
      m_pLock(lock), m_bRunTimeError(FALSE), m_bTryMyTypesFirst(FALSE), m_pFilter(filter),
      m_pQSink(nullptr), m_TypeVersion(1), m_tStart(0), m_tStop(0x7FFFFFFFFFFFFFFFLL), m_dRate(1.0) {
    if (pinName) {
        size_t length = wcslen(pinName) + 1;
        m_pName = new (std::nothrow) WCHAR[length];
        if (m_pName)
            wcscpy(m_pName, pinName);
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

// Drops a peer reference still held at destruction. BreakConnect is not called, as the derived
// parts are already gone; CBaseOutputPin cleans up in its own destructor.
CBasePin::~CBasePin() {
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void** ppv) { return NonDelegatingQueryInterface(riid, ppv); }
STDMETHODIMP_(ULONG) CBasePin::AddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::Release() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

bool CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

HRESULT CBasePin::CheckConnectionDirection(IPin* pin) {
    PIN_DIRECTION direction;
    HRESULT hr = pin->QueryDirection(&direction);
    if (FAILED(hr))
        return hr;
    // Opposite directions are required: an output pin meeting another output pin is refused.
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

STDMETHODIMP CBasePin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    // The catch keeps C++ exceptions, which derived hooks may throw, from crossing the COM
    // boundary.
    try {
        // Without a caller's type this stays empty, and AgreeMediaType then turns to the
        // enumerators.
        CMediaType partial;
        if (type && FAILED(partial.Set(*type)))
            return E_OUTOFMEMORY;
        return AgreeMediaType(receivePin, &partial);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* type) {
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        // A derived CheckConnect may have taken something before failing, as CBaseOutputPin takes
        // IMemInputPin, so BreakConnect runs here too.
        BreakConnect();
        return hr;
    }
    return Establish(receivePin, type, true);
}

// Both ends run this: the connecting pin from AttemptConnection, the receiving pin from
// ReceiveConnection with connector false, so the call to the peer is not echoed back. A
// CheckMediaType result of S_FALSE is a refusal and becomes VFW_E_TYPE_NOT_ACCEPTED, whereas an
// unusual error passes through unchanged.
HRESULT CBasePin::Establish(IPin* peer, const CMediaType* type, bool connector) {
    HRESULT hr = CheckMediaType(type);
    if (hr == S_OK) {
        // Set before the peer is called, so that the hooks and a peer querying this pin already
        // find the connection in place.
        m_Connected = peer;
        m_Connected->AddRef();
        hr = SetMediaType(type);
        if (SUCCEEDED(hr) && connector)
            hr = peer->ReceiveConnection(static_cast<IPin*>(this), type);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(peer);
            if (SUCCEEDED(hr))
                return hr;
            // The peer accepted in ReceiveConnection and considers itself connected, so it must be
            // told to let go. When ReceiveConnection itself fails, no such call is made.
            if (connector)
                peer->Disconnect();
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    BreakConnect();
    // Tested again because a hook may have cleared the connection by now, and a CheckMediaType
    // refusal means it was not set at all.
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    m_mt.Clear();
    return hr;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* partial, IEnumMediaTypes* types) {
    if (FAILED(types->Reset()))
        return E_FAIL;
    // S_FALSE marks that no candidate was attempted; a failed attempt cannot yield it. Results of
    // VFW_E_TYPE_NOT_ACCEPTED, E_NOINTERFACE, E_FAIL in turn return E_NOINTERFACE.
    HRESULT failure = S_FALSE;
    for (;;) {
        AM_MEDIA_TYPE* next = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &next, &fetched) != S_OK || fetched != 1 || !next)
            break;
        CMediaType candidate;
        HRESULT copied = candidate.Set(*next);
        // Freed as soon as it is copied, so none of the exits below has to do it.
        DeleteMediaType(next);
        if (FAILED(copied))
            return copied;
        if (!partial || candidate.MatchesPartial(partial)) {
            HRESULT hr = AttemptConnection(receivePin, &candidate);
            if (SUCCEEDED(hr))
                return hr;
            // Keep the first meaningful reason for the caller.
            if (failure == S_FALSE || failure == VFW_E_TYPE_NOT_ACCEPTED)
                failure = hr;
        }
    }
    return failure == S_FALSE ? VFW_E_NO_ACCEPTABLE_TYPES : failure;
}

// A type with major and format type set gets a single attempt and no enumeration. Otherwise both
// pins' preferred types are tried, filtered by the partial type if it has a major type.
HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* partial) {
    HRESULT hr = CheckConnectionDirection(receivePin);
    if (FAILED(hr))
        return hr;
    if (partial && partial->IsValid() && !partial->IsPartiallySpecified())
        return AttemptConnection(receivePin, partial);

    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // With m_bTryMyTypesFirst FALSE, round 0 gives true == false, so the peer's types come
        // first, and round 1 gives false == false, our own. TRUE swaps the two.
        bool mine = (round == 0) == (m_bTryMyTypesFirst != FALSE);
        IEnumMediaTypes* types = nullptr;
        hr = mine ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(hr) || !types)
            continue;
        hr = TryMediaTypes(receivePin, partial && partial->IsValid() ? partial : nullptr, types);
        types->Release();
        if (SUCCEEDED(hr))
            return hr;
        // A specific refusal (our CheckConnect, the peer's) beats "no types".
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES && (result == VFW_E_NO_ACCEPTABLE_TYPES || result == VFW_E_TYPE_NOT_ACCEPTED))
            result = hr;
    }
    return result;
}

// The receiving half of a connection. The checks that Connect made on its own pin are repeated
// here for this one, and a later failure of the connector arrives as Disconnect.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    try {
        HRESULT hr = CheckConnectionDirection(connector);
        if (FAILED(hr))
            return hr;
        hr = CheckConnect(connector);
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        CMediaType proposed;
        if (FAILED(proposed.Set(*type))) {
            BreakConnect();
            return E_OUTOFMEMORY;
        }
        return Establish(connector, &proposed, false);
    } catch (...) {
        return E_FAIL;
    }
}

// DisconnectInternal takes m_pLock again, so the lock has to admit the same thread twice.
STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    CAutoLock lock(m_pLock);
    if (!m_Connected)
        return S_FALSE;
    // Clear first: BreakConnect may reach back into this pin through the filter.
    IPin* peer = m_Connected;
    HRESULT hr = S_OK;
    try {
        hr = BreakConnect();
    } catch (...) {
        hr = E_FAIL;
    }
    // BreakConnect ran with m_Connected still set. The comparison avoids releasing the peer twice
    // if the connection was cleared during that call.
    if (m_Connected == peer) {
        m_Connected = nullptr;
        peer->Release();
    }
    m_mt.Clear();
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pin) {
    if (!pin)
        return E_POINTER;
    // Locked so that the peer cannot be disconnected and released between the read and the AddRef.
    CAutoLock lock(m_pLock);
    *pin = m_Connected;
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        memset(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives a deep copy and must free it with FreeMediaType.
    return CopyMediaType(type, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* info) {
    if (!info)
        return E_POINTER;
    // The filter reference handed out belongs to the caller, who has to release it.
    info->pFilter = m_pFilter;
    if (m_pFilter)
        m_pFilter->AddRef();
    info->achName[0] = L'\0';
    if (m_pName) {
        // wcsncpy adds no terminator when it cuts a name, hence the explicit one. MAX_PIN_NAME is
        // 128, so a 200-character name keeps its first 127.
        wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = L'\0';
    }
    info->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction)
        return E_POINTER;
    *direction = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* id) {
    if (!id)
        return E_POINTER;
    const WCHAR* name = m_pName ? m_pName : L"";
    // Counts the terminator: a two-character name needs (2 + 1) * 2 = 6 bytes. The caller frees
    // them with CoTaskMemFree.
    size_t bytes = (wcslen(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    memcpy(*id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type)
        return E_POINTER;
    try {
        CMediaType proposed;
        if (FAILED(proposed.Set(*type)))
            return E_OUTOFMEMORY;
        HRESULT hr = CheckMediaType(&proposed);
        // Any refusal, error codes included, is reported as S_FALSE.
        return hr == S_OK ? S_OK : S_FALSE;
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types)
        return E_POINTER;
    *types = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!*types)
        return E_OUTOFMEMORY;
    (*types)->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Just records the segment; a derived pin that passes data on must forward it itself.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* sink) {
    CAutoLock lock(m_pLock);
    m_pQSink = sink; // not AddRef'd, as the platform defines it
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* type) { return m_mt.Set(*type); }

HRESULT CBasePin::CheckConnect(IPin* pin) { return CheckConnectionDirection(pin); }

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

// A derived pin that wants to offer preferred types overrides this.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }
