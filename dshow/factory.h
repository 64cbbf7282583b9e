// The module's class table and the COM entry points over it. A module built
// on this library defines the table:
//     CFactoryTemplate g_Templates[] = {...};
//     int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
// and exports DllGetClassObject / DllCanUnloadNow that call the helpers.
#pragma once

#include "unknown.h"

struct AMOVIESETUP_FILTER;

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
    CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;
// The module handle, recorded by DShowDllEntryPoint at process attach.
extern HINSTANCE g_hInst;

// Class object of one table entry: creates objects through its creation
// function (aggregation allowed) and counts LockServer for DllCanUnloadNow.
class CClassFactory : public IClassFactory, public CUnknown {
public:
    explicit CClassFactory(const CFactoryTemplate* entry);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    const CFactoryTemplate* m_pTemplate;
};

// DllGetClassObject: IID_IClassFactory or IID_IUnknown (else E_NOINTERFACE),
// a CLSID of the table (else CLASS_E_CLASSNOTAVAILABLE).
HRESULT DShowDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// DllCanUnloadNow: S_FALSE while an object lives or a factory is locked.
HRESULT DShowDllCanUnloadNow();
// DllMain's work: records the module handle, runs the table's initialisation
// routines at process attach and detach, switches thread notifications off.
BOOL DShowDllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved);
