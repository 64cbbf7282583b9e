// Reference-counted COM object with a non-delegating IUnknown, so that any
// object of the library can be aggregated: when an outer IUnknown is given,
// the public IUnknown methods go to it, and the outer object holds the inner
// one through its non-delegating IUnknown.
#pragma once

#include "guids.h"

// The inner object's own IUnknown, used by an aggregating outer object.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};

class CUnknown : public INonDelegatingUnknown {
public:
    // outer: the controlling IUnknown, or null for a stand-alone object.
    CUnknown(const char* name, LPUNKNOWN outer);
    CUnknown(const char* name, LPUNKNOWN outer, HRESULT* phr);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    const char* Name() const { return m_pName; }

    // Objects of the module alive now (every CUnknown counts itself), and
    // class-factory locks; DllCanUnloadNow answers S_OK when both are 0.
    static LONG ObjectsActive();
    static void LockModule(BOOL lock);
    static LONG ModuleLocks();

protected:
    volatile LONG m_cRef;

private:
    const char* m_pName;
    LPUNKNOWN m_pUnknown;
};

// Hands out pointer `unk` for a QueryInterface answer with one reference.
STDAPI GetInterface(LPUNKNOWN unk, void** ppv);

// The public IUnknown of a class derived from CUnknown: everything goes to
// the controlling IUnknown.
#define DECLARE_IUNKNOWN                                                               \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                    \
        return GetOwner()->QueryInterface(riid, ppv);                                  \
    }                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }            \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Signatures of the class table's creation and initialisation routines.
typedef CUnknown*(WINAPI* LPFNNewCOMObject)(LPUNKNOWN outer, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL loading, const CLSID* clsid);
