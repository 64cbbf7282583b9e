// Bench pieces for property-page tests: the decoder module loaded straight
// from the build tree (no registration), a page site of the test's own that
// records what the page reports and applies as a frame would, a window
// hosting a page, the system's property frame on a thread of its own, and
// the decoder's settings in the registry.
#pragma once

#ifndef NO_DSHOW_STRSAFE
#define NO_DSHOW_STRSAFE
#endif
#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>

#include <string>
#include <vector>

namespace lmpages {

// lmvdec.ax of the build tree, loaded with LoadLibrary; objects come from its
// class factories.
class DecoderModule {
public:
    explicit DecoderModule(const std::string& binaryDir);
    ~DecoderModule();
    DecoderModule(const DecoderModule&) = delete;
    DecoderModule& operator=(const DecoderModule&) = delete;

    bool Loaded() const { return m_getClassObject != nullptr; }
    HRESULT Create(REFCLSID clsid, REFIID iid, void** out) const;
    HRESULT Factory(REFCLSID clsid, IClassFactory** factory) const;

private:
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    HMODULE m_module = nullptr;
    GetClassObjectFn m_getClassObject = nullptr;
};

// Makes classes of the module creatable with CoCreateInstance in the calling
// thread's apartment (CoRegisterClassObject), so that a property frame
// there creates the pages without the registry. Revoked on destruction.
class ClassRegistration {
public:
    ClassRegistration(const DecoderModule& module, const std::vector<CLSID>& classes);
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;
    bool Ok() const { return m_ok; }

private:
    std::vector<DWORD> m_cookies;
    bool m_ok = true;
};

// A page site that records the page's status changes.
class TestPageSite : public IPropertyPageSite {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_refs); }
    STDMETHODIMP OnStatusChange(DWORD flags) override;
    STDMETHODIMP GetLocaleID(LCID* locale) override;
    STDMETHODIMP GetPageContainer(IUnknown** container) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    std::vector<DWORD> statusChanges;
    LONG References() const { return m_refs; }

private:
    LONG m_refs = 0; // lives on the test's stack
};

// A page shown as a frame shows it: site, one object, activated in a window
// of this thread, shown. The destructor closes it as a frame's Cancel does
// (deactivate, no objects, no site), unless Close was called.
class PageHost {
public:
    PageHost(IPropertyPage* page, IUnknown* object);
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    HRESULT Result() const { return m_result; } // of SetObjects, then Activate
    HWND Dialog() const;                        // the page's dialog
    HWND Control(int id) const { return GetDlgItem(Dialog(), id); }
    // Clicks a control (BM_CLICK) and returns once the page has handled it.
    void Click(int id) const;
    bool Checked(int id) const;
    bool Enabled(int id) const;
    // Ends the page; returns the result of SetObjects(0).
    HRESULT Close();

    TestPageSite site;

private:
    IPropertyPage* m_page;
    HWND m_window = nullptr;
    HRESULT m_result = E_FAIL;
    bool m_open = false;
};

// OleCreatePropertyFrame on a thread of its own (an apartment in which the
// pages' classes are registered from `module`), until the frame is closed.
class FrameThread {
public:
    FrameThread(const DecoderModule& module, IUnknown* object, std::vector<CLSID> pages,
                std::wstring caption);
    ~FrameThread();
    FrameThread(const FrameThread&) = delete;
    FrameThread& operator=(const FrameThread&) = delete;

    // The frame window, once shown (null on timeout or when the call failed).
    HWND WaitForFrame(DWORD timeoutMs = 30000);
    // Waits for the frame call to return; its result (E_PENDING on timeout).
    HRESULT Wait(DWORD timeoutMs = 30000);

private:
    static DWORD WINAPI Run(void* self);

    const DecoderModule& m_module;
    IUnknown* m_object;
    std::vector<CLSID> m_pages;
    std::wstring m_caption;
    HANDLE m_thread = nullptr;
    volatile HRESULT m_result = E_PENDING;
    volatile bool m_registered = false;
};

// The dialog of a page inside a frame: the parent of the control `id`.
HWND PageInFrame(HWND frame, int id);

// Presses OK on every "Lumetta Warning" message box of this process while
// it lives, counting them.
class WarningWatcher {
public:
    WarningWatcher();
    ~WarningWatcher();
    WarningWatcher(const WarningWatcher&) = delete;
    WarningWatcher& operator=(const WarningWatcher&) = delete;

    int Count() const { return m_count; }
    // Text and owner of the last box seen.
    std::wstring text;
    HWND owner = nullptr;

private:
    static DWORD WINAPI Run(void* self);
    HANDLE m_stop;
    HANDLE m_thread;
    volatile LONG m_count = 0;
};

// The decoder settings key HKLM\SOFTWARE\Halvorn\Lumetta.
void DeleteSettingsKey();
bool SettingsKeyExists();
// A REG_DWORD value of the key; false when missing.
bool ReadSetting(const char* name, DWORD* value);

} // namespace lmpages
