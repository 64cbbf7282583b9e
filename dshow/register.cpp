/*
 * Writes and removes the registry keys and filter mapper entries through which COM and DirectShow
 * find the classes in g_Templates. AMovieDllRegisterServer2 drives both directions and calls the
 * other two exported functions for the templates in turn. Registry steps work with Win32 codes,
 * which become HRESULTs on the way out. Registering ends at the first class key that fails, while
 * the mapper and removal loops go on to the last template and report the first failure.
 */
#include "register.h"

#include <cwchar>

namespace {

// RegDeleteKeyW refuses a key that still has sub-keys, so the children go first, recursively.
// Index 0 is read each time because a deletion moves the next child there. A child that cannot be
// deleted ends the loop, which would otherwise meet it forever; the final delete then fails and
// its code is returned.
LONG DeleteKeyTree(HKEY root, const WCHAR* path) {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    WCHAR child[MAX_PATH];
    for (;;) {
        // RegEnumKeyExW overwrites length with the length of the name, so it is reset each round.
        DWORD length = MAX_PATH;
        if (RegEnumKeyExW(key, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (DeleteKeyTree(key, child) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, path);
}

LONG SetString(HKEY key, const WCHAR* name, const WCHAR* value) {
    // The size is in bytes and includes the terminator: "Both" gives (4 + 1) * 2 = 10.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
}

} // namespace

HRESULT AMovieSetupRegisterServer(REFCLSID clsid, const WCHAR* name, const WCHAR* modulePath,
                                  BOOL registering) {
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    WCHAR clsidText[40];
    if (!StringFromGUID2(clsid, clsidText, 40))
        return E_FAIL;
    WCHAR path[64];
    swprintf(path, 64, L"CLSID\\%ls", clsidText);
    if (!registering) {
        LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, path);
        // A key that is already gone counts as removed, so unregistering can be repeated.
        return (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) ? S_OK : HRESULT_FROM_WIN32(rc);
    }
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(rc);
    rc = SetString(key, nullptr, name);
    HKEY server = nullptr;
    if (rc == ERROR_SUCCESS)
        rc = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &server, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = SetString(server, nullptr, modulePath);
        if (rc == ERROR_SUCCESS)
            rc = SetString(server, L"ThreadingModel", L"Both");
        RegCloseKey(server);
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* filter, IFilterMapper2* mapper,
                                   BOOL registering) {
    if (!filter)
        return S_OK;
    if (!registering) {
        HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *filter->clsID);
        // Nothing to remove is not a failure.
        return (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == VFW_E_NOT_FOUND) ? S_OK : hr;
    }
    REGFILTER2 description = {};
    description.dwVersion = 1;
    description.dwMerit = filter->dwMerit;
    description.cPins = filter->nPins;
    description.rgPins = filter->lpPin;
    return mapper->RegisterFilter(*filter->clsID, filter->strName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &description);
}

HRESULT AMovieDllRegisterServer2(BOOL registering) {
    WCHAR modulePath[MAX_PATH];
    DWORD length = GetModuleFileNameW(g_hInst, modulePath, MAX_PATH);
    // GetModuleFileNameW returns the buffer size when it truncates the path. The fallback code
    // matters because HRESULT_FROM_WIN32(0) would be S_OK.
    if (length == 0 || length >= MAX_PATH)
        return HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);

    HRESULT hr = S_OK;
    if (registering) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i)
            hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name,
                                           modulePath, TRUE);
        if (FAILED(hr))
            return hr;
    }

    HRESULT init = CoInitialize(nullptr);
    IFilterMapper2* mapper = nullptr;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&mapper));
    if (SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            HRESULT one = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, mapper,
                                                     registering);
            if (FAILED(one) && SUCCEEDED(hr))
                hr = one;
        }
        mapper->Release();
    }
    // S_FALSE (COM already initialized on this thread) also needs its CoUninitialize; a failure
    // such as RPC_E_CHANGED_MODE must not be balanced.
    if (SUCCEEDED(init))
        CoUninitialize();

    if (!registering) {
        // The class keys go even when the mapper could not be reached.
        for (int i = 0; i < g_cTemplates; ++i) {
            HRESULT one = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name,
                                                    modulePath, FALSE);
            if (FAILED(one) && SUCCEEDED(hr))
                hr = one;
        }
    }
    return hr;
}
