/*
 * Turns a CLSID into an object in two steps: DShowDllGetClassObject finds the table entry and
 * wraps it in a class factory, whose CreateInstance then calls that entry's creation function. The
 * entry point calls the table's initialisation routines at load and again at unload. The object
 * and lock counts kept by CUnknown decide whether the DLL may be unloaded.
 */
#include "factory.h"

#include <new>

HINSTANCE g_hInst = nullptr;

CClassFactory::CClassFactory(const CFactoryTemplate* entry)
    : CUnknown("Class factory", nullptr), m_pTemplate(entry) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory)
        return GetInterface(static_cast<IClassFactory*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// CUnknown keeps the count. The factory has a null outer object, so the non-delegating methods are
// called directly.
STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return NonDelegatingAddRef(); }

STDMETHODIMP_(ULONG) CClassFactory::Release() { return NonDelegatingRelease(); }

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN outer, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregated object can only be asked for its inner IUnknown.
    if (outer && riid != IID_IUnknown)
        return E_NOINTERFACE;
    try {
        HRESULT hr = S_OK;
        CUnknown* object = m_pTemplate->CreateInstance(outer, &hr);
        // A creation function that returns null without setting an error is reported as out of
        // memory.
        if (!object)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        // A reference is held across the query and dropped afterwards, so a successful query
        // leaves the object to the caller's reference.
        object->NonDelegatingAddRef();
        hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock) {
    CUnknown::LockModule(lock);
    return S_OK;
}

HRESULT DShowDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IClassFactory && riid != IID_IUnknown)
        return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate* entry = &g_Templates[i];
        if (!entry->IsClassID(clsid))
            continue;
        auto* factory = new (std::nothrow) CClassFactory(entry);
        if (!factory)
            return E_OUTOFMEMORY;
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DShowDllCanUnloadNow() {
    return (CUnknown::ObjectsActive() == 0 && CUnknown::ModuleLocks() == 0) ? S_OK : S_FALSE;
}

BOOL DShowDllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        g_hInst = instance;
        // The routine gets TRUE here and FALSE at detach, with the entry's CLSID; entries without
        // a routine are passed over.
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; ++i)
            if (g_Templates[i].m_lpfnInit)
                g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    default:
        break;
    }
    return TRUE;
}
