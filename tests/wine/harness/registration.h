// Registering a module in the test's Wine prefix the way an installer does:
// Wine's regsvr32, run from the module's folder.
#pragma once

#include <string>

// A module of the build tree ("lmvdec.ax"), which holds the test programs
// too, as a Windows path.
std::string ModulePath(const std::string& name);
// regsvr32 /s [/u] <path>; its exit code (0 success, 3 module not loaded,
// 5 entry point failed), or -1 when it could not be run.
int RunRegsvr32(const std::string& modulePath, bool unregister = false);

#include <windows.h>

// An object of a module's class made through the module's own
// DllGetClassObject, without the registry (the module stays loaded).
HRESULT CreateFromModule(const std::string& modulePath, REFCLSID clsid, REFIID riid, void** ppv,
                         IUnknown* outer = nullptr);
// The module's class factory for clsid, asked for riid, as DllGetClassObject answers.
HRESULT ModuleClassObject(const std::string& modulePath, REFCLSID clsid, REFIID riid, void** ppv);
// DllCanUnloadNow of the (loaded) module.
HRESULT ModuleCanUnloadNow(const std::string& modulePath);
