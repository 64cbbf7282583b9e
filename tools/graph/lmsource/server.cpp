// COM server of the graph test source: the class table, the module entry
// points, and the registry entry that makes it the source filter of .m2v
// and .m1v files for IGraphBuilder::RenderFile.
#include "factory.h"
#include "register.h"
#include "stream_source.h"

namespace {

const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_PIN kPins[] = {{const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE,
                                  &CLSID_NULL, nullptr, 1, kOutputTypes}};
const AMOVIESETUP_FILTER kFilter = {&CLSID_LumettaTestStreamSource, L"Lumetta Test Stream Source",
                                    MERIT_DO_NOT_USE, 1, kPins};

LONG SetString(HKEY key, const WCHAR* name, const WCHAR* value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR)));
}

// RenderFile picks a file's source filter by its extension
// (HKCR\Media Type\Extensions\.ext) or by the bytes it starts with
// (HKCR\Media Type\{major}\{sub}). Wine 8 gives up on the extension entry
// (a file with one is read by the async file source whatever it names) and
// matches byte patterns in registry order, so the source is registered by a
// pattern: files that begin with a sequence header (.m2v, .m1v, video-only
// .mpg), under a subtype key that sorts before the platform's own MPEG-1
// video entry. Extension entries for .m2v and .m1v are removed.
HRESULT RegisterSourceFor(BOOL registering) {
    WCHAR clsid[40];
    if (!StringFromGUID2(CLSID_LumettaTestStreamSource, clsid, 40))
        return E_FAIL;
    for (const WCHAR* ext : {L".m2v", L".m1v"}) {
        const std::wstring path = std::wstring(L"Media Type\\Extensions\\") + ext;
        RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    }
    const std::wstring pattern =
        std::wstring(L"Media Type\\{E436EB83-524F-11CE-9F53-0020AF0BA770}\\") + clsid;
    RegDeleteKeyW(HKEY_CLASSES_ROOT, pattern.c_str());
    if (!registering)
        return S_OK;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, pattern.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = SetString(key, L"0", L"0,4,,000001B3");
        if (rc == ERROR_SUCCESS)
            rc = SetString(key, L"Source Filter", clsid);
        RegCloseKey(key);
    }
    return HRESULT_FROM_WIN32(rc);
}

} // namespace

CFactoryTemplate g_Templates[] = {
    {L"Lumetta Test Stream Source", &CLSID_LumettaTestStreamSource, StreamSource::CreateInstance,
     nullptr, &kFilter},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return DShowDllEntryPoint(instance, reason, reserved);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return DShowDllGetClassObject(clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return DShowDllCanUnloadNow(); }

STDAPI DllRegisterServer() {
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    return SUCCEEDED(hr) ? RegisterSourceFor(TRUE) : hr;
}

STDAPI DllUnregisterServer() {
    RegisterSourceFor(FALSE);
    return AMovieDllRegisterServer2(FALSE);
}
