// IEnumMediaTypes over a pin's GetMediaType; VFW_E_ENUM_OUT_OF_SYNC once the
// pin's type version changes. Each type is handed out in task memory.
#pragma once

#include "unknown.h"

class CBasePin;

class CEnumMediaTypes : public IEnumMediaTypes {
public:
    // Holds a reference on the pin (its filter); `copy` continues another enumerator.
    CEnumMediaTypes(CBasePin* pin, const CEnumMediaTypes* copy);
    virtual ~CEnumMediaTypes();
    CEnumMediaTypes(const CEnumMediaTypes&) = delete;
    CEnumMediaTypes& operator=(const CEnumMediaTypes&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** clone) override;

private:
    volatile LONG m_cRef;
    CBasePin* m_pPin;
    int m_Position;
    LONG m_Version;
};
