/*
 * Walks a filter's pins by index and hands out referenced IPin pointers. A reference on the filter
 * is held from construction to destruction, so the filter stays alive as long as the enumerator.
 * The saved and current pin versions must match for Next, Skip and Clone to work; Reset adopts the
 * current version and returns to the first pin.
 */
#include "enumpins.h"

#include <new>

#include "filter.h"
#include "pin.h"

CEnumPins::CEnumPins(CBaseFilter* filter, const CEnumPins* copy)
    : m_cRef(0), m_pFilter(filter), m_Position(copy ? copy->m_Position : 0),
      m_Version(copy ? copy->m_Version : filter->GetPinVersion()) {
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumPins)
        return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0)
        delete this;
    return static_cast<ULONG>(ref);
}

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins)
        return E_POINTER;
    if (count > 1 && !fetched)
        return E_INVALIDARG;
    if (fetched)
        *fetched = 0;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    int total = m_pFilter->GetPinCount();
    while (got < count && m_Position < total) {
        // The position moves on even for a null pin, which is passed over without using up a slot
        // in pins.
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;
        pins[got] = pin;
        pin->AddRef();
        ++got;
    }
    if (fetched)
        *fetched = got;
    // Asking for 4 pins with 3 left stores 3 and gives S_FALSE; asking for 0 gives S_OK.
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count) {
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int total = m_pFilter->GetPinCount();
    // With 3 pins and the position at 1, two are left: Skip(2) moves to 3 and returns S_OK, while
    // Skip(3) also stops at 3 but returns S_FALSE.
    if (static_cast<ULONG>(total - m_Position) < count) {
        m_Position = total;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** clone) {
    if (!clone)
        return E_POINTER;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto* copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!copy)
        return E_OUTOFMEMORY;
    copy->AddRef();
    *clone = copy;
    return S_OK;
}
