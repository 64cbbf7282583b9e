// Registration of the module's classes (HKEY_CLASSES_ROOT\CLSID\{...} with an
// InprocServer32 key, threading model "Both") and of the filter descriptions
// of the class table with the filter mapper.
#pragma once

#include "factory.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// TRUE: registers every class of g_Templates, then every filter description;
// FALSE: removes the filter registrations, then the class keys.
HRESULT AMovieDllRegisterServer2(BOOL registering);

// One class key: HKCR\CLSID\{clsid} = name, InprocServer32 = module path,
// ThreadingModel = "Both". FALSE removes the key and its sub-keys.
HRESULT AMovieSetupRegisterServer(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath,
                                  BOOL registering);
// One filter description with the filter mapper (REGFILTER2 version 1, the
// DirectShow filter category).
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* filter, IFilterMapper2* mapper,
                                   BOOL registering);
