/*
 * Fetches filters and patches function pointers directly in loaded modules. One function loads a
 * DLL and asks its exported class object for a filter. The other walks the import table of an
 * image already mapped in this process and swaps one slot. They share no state, and a patched slot
 * affects just the calls that the given module makes through it.
 */
#include <cstring>

#include "audio_graph.h"

HRESULT CreateFilterFromModule(const std::string& path, REFCLSID clsid, IBaseFilter** filter) {
    *filter = nullptr;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!get)
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    IClassFactory* factory = nullptr;
    HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    // The factory is released whatever the outcome; on failure the caller is left with the error
    // code from the module.
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
    factory->Release();
    return hr;
}

bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement,
                 void** original) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress)
        return false;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        // Two parallel arrays are needed: OriginalFirstThunk still lists the names, while the
        // loader has overwritten the FirstThunk slots with addresses.
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0 || !d->OriginalFirstThunk)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal carries no name to compare, so it is passed over.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0)
                continue;
            DWORD protect = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protect))
                return false;
            if (original)
                *original = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // The last argument must be a valid pointer or the call fails, so the saved protection
            // doubles as its output.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protect, &protect);
            return true;
        }
    }
    return false;
}
