/*
 * Counts references for the library's COM objects, and live objects and server locks for the
 * module. Construction and destruction move the object counter, LockModule the other one;
 * interlocked operations keep concurrent changes from being lost.
 */
#include "unknown.h"

namespace {
volatile LONG g_cActiveObjects = 0;
volatile LONG g_cServerLocks = 0;
} // namespace

// The count starts at 0, so the creator must take the first reference. Without an outer object the
// object controls itself: INonDelegatingUnknown has IUnknown's three methods in the same order,
// which lets the cast pointer serve as an IUnknown.
CUnknown::CUnknown(const char* name, LPUNKNOWN outer)
    : m_cRef(0), m_pName(name),
      m_pUnknown(outer ? outer : reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this))) {
    InterlockedIncrement(&g_cActiveObjects);
}

CUnknown::CUnknown(const char* name, LPUNKNOWN outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() { InterlockedDecrement(&g_cActiveObjects); }

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown)
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<INonDelegatingUnknown*>(this)), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) {
        // Guard against a re-entrant final release while the destructor runs
        // (an aggregated object queried during destruction).
        m_cRef = 1;
        // With the count at 1, a balanced AddRef and Release during destruction goes 1, 2, 1 and
        // does not delete again.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(ref < 1 ? 1 : ref);
}

LONG CUnknown::ObjectsActive() { return g_cActiveObjects; }

void CUnknown::LockModule(BOOL lock) {
    if (lock)
        InterlockedIncrement(&g_cServerLocks);
    else
        InterlockedDecrement(&g_cServerLocks);
}

LONG CUnknown::ModuleLocks() { return g_cServerLocks; }

STDAPI GetInterface(LPUNKNOWN unk, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = unk;
    unk->AddRef();
    return S_OK;
}
