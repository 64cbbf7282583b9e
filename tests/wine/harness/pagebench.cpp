/*
 * Runs property pages for a test, either alone in a host window or inside the system's property
 * frame on a second thread. The module is loaded by path and asked for class factories directly;
 * registering those in an apartment lets the system frame create the pages by CLSID. The module
 * object must outlive everything created from it, since its destructor unloads the code. The
 * thread classes report through their own members, and their destructors wait for the thread
 * before closing its handle.
 */
#include "pagebench.h"

#include "ui.h"

namespace lmpages {

// Failure is not reported here: if the file or its export is missing, the function pointer stays
// null, Loaded() is false and Factory returns E_FAIL.
DecoderModule::DecoderModule(const std::string& binaryDir) {
    const std::string path = binaryDir + "/lmvdec.ax";
    m_module = LoadLibraryA(path.c_str());
    if (m_module)
        m_getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
}

DecoderModule::~DecoderModule() {
    if (m_module)
        FreeLibrary(m_module);
}

HRESULT DecoderModule::Factory(REFCLSID clsid, IClassFactory** factory) const {
    if (!m_getClassObject)
        return E_FAIL;
    return m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory));
}

HRESULT DecoderModule::Create(REFCLSID clsid, REFIID iid, void** out) const {
    IClassFactory* factory = nullptr;
    HRESULT hr = Factory(clsid, &factory);
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(nullptr, iid, out);
    // The factory is needed only for this call and is released whether or not creation succeeded;
    // the new object has its own reference.
    factory->Release();
    return hr;
}

ClassRegistration::ClassRegistration(const DecoderModule& module,
                                     const std::vector<CLSID>& classes) {
    // One failure clears m_ok but the loop goes on. Only successful registrations leave a cookie,
    // so the destructor revokes exactly those.
    for (const CLSID& clsid : classes) {
        IClassFactory* factory = nullptr;
        DWORD cookie = 0;
        if (FAILED(module.Factory(clsid, &factory)) ||
            FAILED(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                         &cookie)))
            m_ok = false;
        else
            m_cookies.push_back(cookie);
        // COM holds its own reference to a registered factory, so this one is dropped on both
        // paths.
        if (factory)
            factory->Release();
    }
}

ClassRegistration::~ClassRegistration() {
    for (DWORD cookie : m_cookies)
        CoRevokeClassObject(cookie);
}

STDMETHODIMP TestPageSite::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP TestPageSite::OnStatusChange(DWORD flags) {
    statusChanges.push_back(flags);
    return S_OK;
}

STDMETHODIMP TestPageSite::GetLocaleID(LCID* locale) {
    if (!locale)
        return E_POINTER;
    *locale = LOCALE_USER_DEFAULT;
    return S_OK;
}

STDMETHODIMP TestPageSite::GetPageContainer(IUnknown** container) {
    // Clears the output even though the call fails, so that a page ignoring the result finds null.
    if (container)
        *container = nullptr;
    return E_NOTIMPL;
}

// S_FALSE tells the page that the site did not handle the key.
STDMETHODIMP TestPageSite::TranslateAccelerator(MSG*) { return S_FALSE; }

namespace {

// One host window for all pages of the process: unmapping a window costs
// Wine up to 2 s on a screen without a window manager.
HWND HostWindow() {
    // Created on the first call and owned by that thread, which must also handle its messages;
    // later pages belong on the same thread.
    static HWND window = CreateWindowExW(0, L"STATIC", L"page host", WS_POPUP | WS_VISIBLE, 10, 10,
                                         500, 500, nullptr, nullptr, nullptr, nullptr);
    return window;
}

} // namespace

// Follows the order a page expects: site, objects, activation, show. The page is borrowed without
// AddRef, so the caller keeps it alive until Close. After a failure m_open stays false, and Close
// then skips Deactivate but still takes back the objects and the site.
PageHost::PageHost(IPropertyPage* page, IUnknown* object) : m_page(page) {
    m_window = HostWindow();
    m_page->SetPageSite(&site);
    m_result = m_page->SetObjects(1, &object);
    if (FAILED(m_result))
        return;
    RECT rect = {0, 0, 480, 480};
    m_result = m_page->Activate(m_window, &rect, TRUE);
    if (FAILED(m_result))
        return;
    m_page->Show(SW_SHOW);
    m_open = true;
}

PageHost::~PageHost() { Close(); }

HRESULT PageHost::Close() {
    HRESULT hr = S_OK;
    // A second call finds no page and returns S_OK, so the destructor may follow an explicit
    // Close. The site is withdrawn here, while the member it points to still exists.
    if (m_page) {
        if (m_open)
            m_page->Deactivate();
        hr = m_page->SetObjects(0, nullptr);
        m_page->SetPageSite(nullptr);
        m_page = nullptr;
    }
    m_open = false;
    return hr;
}

// The host window is shared, so with several pages open this is the topmost one.
HWND PageHost::Dialog() const { return m_window ? GetWindow(m_window, GW_CHILD) : nullptr; }

void PageHost::Click(int id) const { SendMessageW(Control(id), BM_CLICK, 0, 0); }

bool PageHost::Checked(int id) const {
    // The indeterminate state of a three-state box counts as not checked.
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool PageHost::Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }

FrameThread::FrameThread(const DecoderModule& module, IUnknown* object, std::vector<CLSID> pages,
                         std::wstring caption)
    : m_module(module), m_object(object), m_pages(std::move(pages)), m_caption(std::move(caption)) {
    // Started last, when the members Run reads are set. Module and object are held without
    // ownership and must outlive the thread.
    m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

FrameThread::~FrameThread() {
    if (!m_thread)
        return;
    if (Wait(0) == E_PENDING) {
        // Still open: cancel it.
        if (HWND frame = WaitForFrame(0))
            PostMessageW(frame, WM_COMMAND, IDCANCEL, 0);
        // Gives the frame time to close, as the thread still uses this object's members.
        Wait(30000);
    }
    CloseHandle(m_thread);
}

DWORD WINAPI FrameThread::Run(void* self) {
    auto* run = static_cast<FrameThread*>(self);
    CoInitialize(nullptr);
    HRESULT hr;
    {
        // The inner block makes the registrations end before CoUninitialize closes their
        // apartment.
        ClassRegistration classes(run->m_module, run->m_pages);
        run->m_registered = classes.Ok();
        hr = OleCreatePropertyFrame(nullptr, 0, 0, run->m_caption.c_str(), 1, &run->m_object,
                                    static_cast<ULONG>(run->m_pages.size()), run->m_pages.data(),
                                    0, 0, nullptr);
    }
    CoUninitialize();
    // Stored as the last step; Wait reads it only once the thread has ended.
    run->m_result = hr;
    return 0;
}

HWND FrameThread::WaitForFrame(DWORD timeoutMs) {
    const DWORD pid = GetCurrentProcessId();
    const std::wstring caption = m_caption;
    return lmui::WaitForTopWindow(
        [&](HWND w) {
            // The process check keeps out equally named dialogs of other programs; #32770 is the
            // system's dialog class.
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            // Wine's frame prefixes the caption ("Properties for ...").
            return owner == pid && IsWindowVisible(w) && lmui::ClassName(w) == L"#32770" &&
                   lmui::WindowText(w).find(caption) != std::wstring::npos;
        },
        timeoutMs);
}

HRESULT FrameThread::Wait(DWORD timeoutMs) {
    // A timeout of 0 just polls. A thread that could not be created also reads as E_PENDING.
    if (!m_thread || WaitForSingleObject(m_thread, timeoutMs) != WAIT_OBJECT_0)
        return E_PENDING;
    return m_result;
}

HWND PageInFrame(HWND frame, int id) {
    HWND control = lmui::FindDescendant(frame, id);
    return control ? GetParent(control) : nullptr;
}

WarningWatcher::WarningWatcher() {
    // Must exist before the thread starts, because Run waits on it at once. It is manual-reset, so
    // it stays signalled once set.
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
}

WarningWatcher::~WarningWatcher() {
    SetEvent(m_stop);
    // The thread uses the event and this object, so both handles are closed only after the wait.
    WaitForSingleObject(m_thread, 30000);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
}

DWORD WINAPI WarningWatcher::Run(void* self) {
    auto* watcher = static_cast<WarningWatcher*>(self);
    const DWORD pid = GetCurrentProcessId();
    // This wait is both the 20 ms polling pause and the stop check; anything but a timeout ends
    // the loop.
    while (WaitForSingleObject(watcher->m_stop, 20) == WAIT_TIMEOUT) {
        HWND box = lmui::WaitForTopWindow(
            [&](HWND w) {
                DWORD owner = 0;
                GetWindowThreadProcessId(w, &owner);
                return owner == pid && IsWindowVisible(w) && lmui::ClassName(w) == L"#32770" &&
                       lmui::WindowText(w) == L"Lumetta Warning";
            },
            0);
        if (!box)
            continue;
        // Text and owner are read before OK is sent, since the box and its controls are gone
        // afterwards.
        watcher->text = lmui::WindowText(GetDlgItem(box, 0xFFFF));
        watcher->owner = GetWindow(box, GW_OWNER);
        InterlockedIncrement(&watcher->m_count);
        SendMessageW(box, WM_COMMAND, IDOK, 0);
        // Without this wait the next round could find the same box still closing and count it
        // twice.
        lmui::WaitForWindowGone(box, 10000);
    }
    return 0;
}

namespace {

const char kSettingsKey[] = "SOFTWARE\\Halvorn\\Lumetta";

} // namespace

// The result is dropped, so a key that is already absent is no error.
void DeleteSettingsKey() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSettingsKey); }

bool SettingsKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ReadSetting(const char* name, DWORD* value) {
    // The type filter makes a value that is not a REG_DWORD fail just like a missing one.
    DWORD type = 0, size = sizeof *value;
    return RegGetValueA(HKEY_LOCAL_MACHINE, kSettingsKey, name, RRF_RT_REG_DWORD, &type, value,
                        &size) == ERROR_SUCCESS;
}

} // namespace lmpages
