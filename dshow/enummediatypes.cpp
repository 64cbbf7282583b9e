/*
 * Walks a pin's media types by index, handing each out as a separately allocated AM_MEDIA_TYPE.
 * The pin is asked for one type at a time, and any result but S_OK ends the list. Next, Skip and
 * Clone first compare the saved version with the pin's current one and refuse to go on if they
 * differ, until Reset saves the new version.
 */
#include "enummediatypes.h"

#include <new>

#include "mediatype.h"
#include "pin.h"

// The count starts at zero, so the creator must call AddRef before handing the object out, as
// Clone does.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy)
    : m_cRef(0), m_pPin(pin), m_Position(copy ? copy->m_Position : 0),
      m_Version(copy ? copy->m_Version : pin->GetMediaTypeVersion()) {
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes)
        return GetInterface(this, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0)
        delete this;
    return static_cast<ULONG>(ref);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types)
        return E_POINTER;
    if (count > 1 && !fetched)
        return E_INVALIDARG;
    if (fetched)
        *fetched = 0;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    // An exception must not cross the COM boundary. It ends the batch, and the types already
    // stored are still reported for the caller to free.
    try {
        while (got < count) {
            CMediaType type;
            if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
                break;
            ++m_Position;
            AM_MEDIA_TYPE* copy = CreateMediaType(&type);
            if (!copy)
                break;
            types[got++] = copy;
        }
    } catch (...) {
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count) {
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // Each skipped type has to be fetched, since only the pin's answer tells whether it exists.
    // Running out leaves the position just past the last type found.
    for (; count > 0; --count) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            return S_FALSE;
        ++m_Position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Version = m_pPin->GetMediaTypeVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** clone) {
    if (!clone)
        return E_POINTER;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto* copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (!copy)
        return E_OUTOFMEMORY;
    copy->AddRef();
    *clone = copy;
    return S_OK;
}
