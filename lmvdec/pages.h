// Creation functions of the decoder's property pages (class table entries).
#pragma once

#include "unknown.h"

CUnknown* WINAPI CreateParametersPage(LPUNKNOWN outer, HRESULT* hr);
CUnknown* WINAPI CreateAboutPage(LPUNKNOWN outer, HRESULT* hr);
