// Placeholder until the property pages exist: their classes are not available.
#include "pages.h"

CUnknown* WINAPI CreateParametersPage(LPUNKNOWN, HRESULT* hr) {
    if (hr)
        *hr = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
}

CUnknown* WINAPI CreateAboutPage(LPUNKNOWN, HRESULT* hr) {
    if (hr)
        *hr = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
}
