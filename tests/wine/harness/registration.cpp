/*
 * Reaches a COM module's entry points by file path, either through a regsvr32 child process or
 * directly in this process. The direct calls share one route: Entry loads the module if needed and
 * looks up the export, and CreateFromModule goes through ModuleClassObject to get there. Nothing
 * here frees a module, so one loaded by the first call serves the later ones.
 */
#include "registration.h"

#include <windows.h>

std::string ModulePath(const std::string& name) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path = self;
    const size_t slash = path.find_last_of("\\/");
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "\\" + name;
}

// The path is quoted so that blanks in it survive. The result stays -1 if the process cannot start
// or is still running after 60 seconds.
int RunRegsvr32(const std::string& modulePath, bool unregister) {
    const size_t slash = modulePath.find_last_of("\\/");
    const std::string folder = slash == std::string::npos ? std::string(".") : modulePath.substr(0, slash);
    std::string line = std::string("regsvr32.exe /s ") + (unregister ? "/u " : "") + "\"" + modulePath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info))
        return -1;
    int result = -1;
    if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result = static_cast<int>(code);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return result;
}

namespace {

HMODULE LoadModule(const std::string& modulePath) {
    HMODULE module = GetModuleHandleA(modulePath.c_str());
    return module ? module : LoadLibraryA(modulePath.c_str());
}

// Null stands both for a module that will not load and for a missing export, so callers report
// ERROR_PROC_NOT_FOUND in either case.
template <class F> F Entry(const std::string& modulePath, const char* name) {
    HMODULE module = LoadModule(modulePath);
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

} // namespace

HRESULT ModuleClassObject(const std::string& modulePath, REFCLSID clsid, REFIID riid, void** ppv) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = Entry<GetClassObject>(modulePath, "DllGetClassObject");
    if (!get)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    return get(clsid, riid, ppv);
}

HRESULT CreateFromModule(const std::string& modulePath, REFCLSID clsid, REFIID riid, void** ppv, IUnknown* outer) {
    IClassFactory* factory = nullptr;
    HRESULT hr = ModuleClassObject(modulePath, clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // The factory is released whether or not CreateInstance worked; an object it made holds its
    // own reference.
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

HRESULT ModuleCanUnloadNow(const std::string& modulePath) {
    using CanUnload = HRESULT(STDAPICALLTYPE*)();
    auto can = Entry<CanUnload>(modulePath, "DllCanUnloadNow");
    return can ? can() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}
