// IEnumPins over a filter's GetPin; VFW_E_ENUM_OUT_OF_SYNC once the filter's
// pin version changes.
#pragma once

#include "unknown.h"

class CBaseFilter;

class CEnumPins : public IEnumPins {
public:
    // Holds a reference on the filter; `copy` continues another enumerator.
    CEnumPins(CBaseFilter* filter, const CEnumPins* copy);
    virtual ~CEnumPins();
    CEnumPins(const CEnumPins&) = delete;
    CEnumPins& operator=(const CEnumPins&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** clone) override;

private:
    volatile LONG m_cRef;
    CBaseFilter* m_pFilter;
    int m_Position;
    LONG m_Version;
};
