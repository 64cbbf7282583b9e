// lmapass.ax as a module: creation when the core library cannot start,
// registration with regsvr32, and its version resource.
#include <gtest/gtest.h>

#include <string>

#include "audio_graph.h"
#include "graph_run.h"

namespace {

const std::string kModule = std::string(LM_BINARY_DIR) + "/lmapass.ax";

// {A4E81B36-0D52-47F9-8C6A-91B3D27E5F04}
const CLSID kClsid = {0xA4E81B36, 0x0D52, 0x47F9, {0x8C, 0x6A, 0x91, 0xB3, 0xD2, 0x7E, 0x5F, 0x04}};
// In the platform's identifier library, declared by no usable header.
EXTERN_C const GUID MEDIASUBTYPE_MPEG2_AUDIO;

// Takes the place of GetVersionExA in the module's import table, so it must keep that function's
// signature and calling convention.
BOOL WINAPI RefuseVersionQuery(OSVERSIONINFOA*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Ties COM to the scope: a failed ASSERT returns from the test at once, and the destructor still
// runs. Interfaces must be released before the scope ends.
struct Com {
    Com() { CoInitialize(nullptr); }
    ~Com() { CoUninitialize(); }
};

// Runs first in this process, so that the module's first library start is
// the one that meets the refused query.
TEST(LmapassModule, CreationFailsWhileTheVersionQueryIsRefused) {
    Com com;
    // This reference keeps the module loaded, and with it the patched import table, across both
    // creation attempts.
    HMODULE module = LoadLibraryA(kModule.c_str());
    ASSERT_NE(module, nullptr);
    void* original = nullptr;
    // `original` receives the replaced address, which is needed below to undo the patch.
    ASSERT_TRUE(PatchImport(module, "KERNEL32.dll", "GetVersionExA",
                            reinterpret_cast<void*>(RefuseVersionQuery), &original));
    testing::internal::CaptureStdout();
    IBaseFilter* filter = nullptr;
    // Twice: the failed start must not leave the library counted as started.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // EXPECT, not ASSERT: leaving the test here would keep stdout captured and the import
        // patched for the tests that follow.
        EXPECT_EQ(CreateFilterFromModule(kModule, kClsid, &filter), E_FAIL) << attempt;
        EXPECT_EQ(filter, nullptr);
    }
    const std::string report = testing::internal::GetCapturedStdout();
    // Each attempt reached the version query and reported its failure.
    size_t reports = 0;
    // Counts the report's marker text, resuming one character after each hit. Two hits show that
    // the second attempt tried the start again instead of taking the library as running.
    for (size_t at = report.find("xlib.cpp ("); at != std::string::npos; at = report.find("xlib.cpp (", at + 1))
        ++reports;
    EXPECT_EQ(reports, 2u) << report;
    // Must come before the next creation, which needs the real version query to succeed.
    ASSERT_TRUE(PatchImport(module, "KERNEL32.dll", "GetVersionExA", original, nullptr));

    // The same loaded module must now work, so the two failures left nothing behind that blocks a
    // later start.
    ASSERT_EQ(CreateFilterFromModule(kModule, kClsid, &filter), S_OK);
    CLSID clsid = {};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, kClsid);
    // The filter has to go before DllCanUnloadNow is asked, since a live object would make the
    // answer S_FALSE.
    filter->Release();
    using CanUnloadFn = HRESULT(WINAPI*)();
    auto canUnload = reinterpret_cast<CanUnloadFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK) << "an object of a failed creation is still alive";
    FreeLibrary(module);
}

// Whether the filter mapper offers the filter for MPEG-2 audio input at
// `merit` or above.
bool MapperFinds(DWORD merit) {
    IFilterMapper2* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper))))
        return false;
    // One pair of major type and subtype, matching the count of 1 in the call below.
    GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO};
    IEnumMoniker* found = nullptr;
    bool seen = false;
    // The mapper may return other filters that take this input, so each one's CLSID is compared.
    // `found` is tested as well because SUCCEEDED also accepts S_FALSE.
    if (SUCCEEDED(mapper->EnumMatchingFilters(&found, 0, FALSE, merit, TRUE, 1, types, nullptr,
                                              nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr)) &&
        found) {
        IMoniker* moniker = nullptr;
        // `seen` is tested first, so no further moniker is fetched after the hit and each fetched
        // one is released in the loop.
        while (!seen && found->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                 reinterpret_cast<void**>(&bag)))) {
                VARIANT v;
                VariantInit(&v);
                // `bstrVal` is valid only for VT_BSTR; VariantClear below frees the string.
                if (SUCCEEDED(bag->Read(L"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
                    CLSID clsid = {};
                    seen = SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) && clsid == kClsid;
                }
                VariantClear(&v);
                bag->Release();
            }
            moniker->Release();
        }
        found->Release();
    }
    mapper->Release();
    return seen;
}

// An empty `subkey` means the class key itself, and a null `name` its default value. The two
// failure texts differ so that a test can tell a removed key from a missing value.
std::string ClassKeyValue(const char* subkey, const char* name) {
    std::string path = "CLSID\\{A4E81B36-0D52-47F9-8C6A-91B3D27E5F04}";
    if (*subkey)
        path += std::string("\\") + subkey;
    // Zeroed, so a value stored without a terminator still ends. One too long for the buffer makes
    // the query fail and reads as "(no value)".
    char value[MAX_PATH] = {};
    DWORD type = 0, bytes = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(no key)";
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::string(value) : "(no value)";
}

// Changes the registry that later lookups use, so unregistering comes last. The checks in between
// are EXPECTs, whose failure does not skip it.
TEST(LmapassModule, Regsvr32RegistersWithMerit600000AndUnregisters) {
    Com com;
    std::string module = kModule;
    for (char& c : module)
        if (c == '/')
            c = '\\';
    // /s suppresses the message boxes, which would otherwise wait for a click.
    ASSERT_EQ(RunProcess("regsvr32 /s \"" + module + "\"", 60000), 0);
    EXPECT_EQ(ClassKeyValue("", nullptr), "Halvorn MPEG-2 Audio Passthru");
    const std::string server = ClassKeyValue("InprocServer32", nullptr);
    // Compared without case, as Windows file names ignore it.
    EXPECT_EQ(lstrcmpiA(server.c_str(), module.c_str()), 0) << server;
    EXPECT_EQ(ClassKeyValue("InprocServer32", "ThreadingModel"), "Both");
    EXPECT_TRUE(MapperFinds(0x600000));
    // The hit at 0x600000 shows that the query works, so a miss one step higher pins the merit to
    // exactly that value.
    EXPECT_FALSE(MapperFinds(0x600001)) << "merit above 0x600000";
    IBaseFilter* filter = nullptr;
    // Goes through the registered class, not the module path, so it proves that the registry
    // entries lead to a working filter.
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    if (filter)
        filter->Release();

    ASSERT_EQ(RunProcess("regsvr32 /s /u \"" + module + "\"", 60000), 0);
    // 0 is the lowest merit, so a filter registered with any merit would still be found.
    EXPECT_FALSE(MapperFinds(0));
    EXPECT_EQ(ClassKeyValue("", nullptr), "(no key)");
}

TEST(LmapassModule, VersionResource) {
    HMODULE version = LoadLibraryA("version.dll");
    ASSERT_NE(version, nullptr);
    using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
    using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
    using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
    // The version functions are looked up at run time, so the test does not need to link against
    // their import library.
    auto size = reinterpret_cast<SizeFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoSizeA")));
    auto info = reinterpret_cast<InfoFn>(reinterpret_cast<void*>(GetProcAddress(version, "GetFileVersionInfoA")));
    auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueA")));
    ASSERT_TRUE(size && info && query);
    DWORD handle = 0;
    const DWORD bytes = size(kModule.c_str(), &handle);
    ASSERT_GT(bytes, 0u);
    // Owns the version data: `fixed` and `text` below point into this block and are valid only
    // while it lives unchanged.
    std::string block(bytes, '\0');
    ASSERT_TRUE(info(kModule.c_str(), 0, bytes, &block[0]));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(query(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit numbers: 0x00010000 is 1 and 0, 0x00000002 is 0 and 2, together
    // 1.0.0.2.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000002u);
    const char* text = nullptr;
    // The path names one string table, so the same description stored under another language or
    // code page would not be found.
    ASSERT_TRUE(query(block.data(), "\\StringFileInfo\\040904B0\\FileDescription",
                      reinterpret_cast<void**>(const_cast<char**>(&text)), &length));
    EXPECT_STREQ(text, "MPEG-2 Audio Passthru Filter");
    FreeLibrary(version);
}

} // namespace
