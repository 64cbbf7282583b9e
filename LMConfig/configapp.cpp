/*
 * Allows one running copy, keeps COM initialised while the main dialog runs, and turns its two
 * buttons into property frames. The application's constructor records whether the mutex already
 * existed; InitInstance acts on that, starts COM and runs the dialog modally, and ExitInstance
 * balances COM. A button click goes through OnCommand to ShowPropertyPages, which creates COM
 * objects and so must run between those two steps.
 */
#include "configapp.h"

#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>

#include "ivideodecodersettings.h"
#include "resource.h"

namespace {

const wchar_t kErrorCaption[] = L"Lumetta Configuration Error";

// The structure's eleven fields take 4 bytes each in a 32-bit build, 11 * 4 = 44; with 8-byte
// pointers the size differs and the build stops here.
static_assert(sizeof(OCPFIPARAMS) == 44, "the property frame takes the 32-bit structure");

} // namespace

ConfigApp::ConfigApp() {
    m_mutex = CreateMutexW(nullptr, TRUE, LMCONFIG_MUTEX_NAME);
    // Read before another API call can overwrite it: CreateMutexW returns a valid handle for an
    // existing mutex too, so only this value tells a second copy from the first.
    m_mutexError = GetLastError();
}

ConfigApp::~ConfigApp() {
    if (m_mutex)
        CloseHandle(m_mutex);
}

// Returns FALSE on every path, so Run skips its message loop; the modal dialog pumps its own
// messages.
BOOL ConfigApp::InitInstance() {
    // The controls have the 3-D look on every Win32 system (DS_3DLOOK in the
    // dialog templates); nothing to enable at run time.
    if (m_mutexError == ERROR_ALREADY_EXISTS) {
        HWND running = FindWindowW(nullptr, LMCONFIG_CAPTION);
        if (running)
            SetForegroundWindow(running);
        return FALSE;
    }
    if (FAILED(CoInitialize(nullptr))) {
        MessageBoxW(nullptr, L"Initialization Failed", kErrorCaption, MB_OK);
        return FALSE;
    }
    // S_FALSE, COM already initialised on this thread, also gets here and also needs its
    // CoUninitialize.
    m_comInitialized = true;
    ConfigDialog dialog;
    dialog.DoModal();
    return FALSE;
}

int ConfigApp::ExitInstance() {
    // Run calls this even when InitInstance gave up early, so CoUninitialize must depend on the
    // flag.
    if (m_comInitialized) {
        CoUninitialize();
        m_comInitialized = false;
    }
    return Application::ExitInstance();
}

ConfigDialog::ConfigDialog(HWND parent) : Dialog(IDD_LMCONFIG_DIALOG, parent) {
    const HINSTANCE resources = FrameworkResourceModule();
    m_icon = static_cast<HICON>(LoadImageW(resources, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                           0, 0, LR_DEFAULTSIZE | LR_SHARED));
    m_smallIcon = static_cast<HICON>(LoadImageW(
        resources, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
        GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

BOOL ConfigDialog::OnInitDialog() {
    static_assert((IDM_ABOUTBOX & 0xFFF0) == IDM_ABOUTBOX, "system commands keep 4 low bits");
    if (HMENU menu = GetSystemMenu(m_hwnd, FALSE)) {
        wchar_t text[128] = {};
        if (LoadStringW(FrameworkResourceModule(), IDS_ABOUTBOX, text, 128) > 0) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
        }
    }
    SendMessageW(m_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon));
    return TRUE;
}

BOOL ConfigDialog::OnCommand(WORD id, WORD code, HWND control) {
    if (code == BN_CLICKED && id == IDC_CONFIGURE_DECODER) {
        ShowPropertyPages(CLSID_LumettaVideoDecoder);
        return TRUE;
    }
    if (code == BN_CLICKED && id == IDC_CONFIGURE_RENDERER) {
        ShowPropertyPages(CLSID_VideoRenderer);
        return TRUE;
    }
    return Dialog::OnCommand(id, code, control);
}

BOOL ConfigDialog::OnSysCommand(WPARAM command, LPARAM lParam) {
    // The low four bits must be masked off before comparing: 0x0012 & 0xFFF0 is 0x0010, still the
    // About command.
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        AboutDialog about(m_hwnd);
        about.DoModal();
        return TRUE;
    }
    return Dialog::OnSysCommand(command, lParam);
}

BOOL ConfigDialog::OnPaint() {
    if (!IsIconic(m_hwnd))
        return FALSE;
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hwnd, &paint);
    SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(m_hwnd, &client);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    // Centres with halves rounded up: a 37-pixel client and a 32-pixel icon give (37 - 32 + 1) / 2
    // = 3.
    DrawIcon(dc, (client.right - client.left - cx + 1) / 2,
             (client.bottom - client.top - cy + 1) / 2, m_icon);
    EndPaint(m_hwnd, &paint);
    return TRUE;
}

HCURSOR ConfigDialog::OnQueryDragIcon() { return static_cast<HCURSOR>(m_icon); }

void ConfigDialog::Error(const wchar_t* text) {
    MessageBoxW(m_hwnd, text, kErrorCaption, MB_OK | MB_ICONERROR);
}

// Each step runs only if the ones before it succeeded, and every outcome reaches the shared
// release code at the end; the pointers start null so that it can tell what was obtained.
HRESULT ConfigDialog::ShowPropertyPages(REFCLSID clsid) {
    IUnknown* object = nullptr;
    ISpecifyPropertyPages* specify = nullptr;
    IBaseFilter* filter = nullptr;
    CAUUID pages = {0, nullptr};

    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&object));
    if (FAILED(hr) || !object) {
        if (SUCCEEDED(hr))
            hr = E_NOINTERFACE;
        Error(L"Lumetta initialization failed. Make sure that:\n"
              L"-> Lumetta and the latest version of DirectX runtime are properly installed\n"
              L"-> No other application is currently using Lumetta\n");
    } else if (FAILED(hr = object->QueryInterface(IID_ISpecifyPropertyPages,
                                                  reinterpret_cast<void**>(&specify)))) {
        // A class without property pages shows nothing, silently.
        if (hr == E_NOINTERFACE)
            hr = S_OK;
        else
            Error(L"QueryInterface for ISpecifyPropertyPages failed");
    } else if (FAILED(hr = specify->GetPages(&pages))) {
        Error(L"GetPages failed");
    } else if (FAILED(hr = object->QueryInterface(IID_IBaseFilter,
                                                  reinterpret_cast<void**>(&filter))) ||
               !filter) {
        if (SUCCEEDED(hr))
            hr = E_NOINTERFACE;
        Error(L"QueryInterface for IBaseFilter failed");
    } else {
        // QueryFilterInfo adds a reference to the graph it returns, which is released at once
        // since just the name is used.
        FILTER_INFO info = {};
        if (SUCCEEDED(filter->QueryFilterInfo(&info)) && info.pGraph)
            info.pGraph->Release();
        OCPFIPARAMS params = {};
        params.cbStructSize = sizeof params;
        params.hWndOwner = m_hwnd;
        params.x = 0;
        params.y = 0;
        params.lpszCaption = info.achName;
        params.cObjects = 1;
        // lplpUnk expects an array of cObjects pointers; the address of the single pointer serves
        // as an array of one.
        params.lplpUnk = &object;
        params.cPages = pages.cElems;
        params.lpPages = pages.pElems;
        params.lcid = 0;
        params.dispidInitialProperty = DISPID_UNKNOWN;
        hr = OleCreatePropertyFrameIndirect(&params);
        if (FAILED(hr))
            Error(L"OleCreatePropertyFrame failed");
    }

    if (filter)
        filter->Release();
    // GetPages hands over the page array for the caller to free; CoTaskMemFree accepts the null
    // left when that step was not reached.
    CoTaskMemFree(pages.pElems);
    if (specify)
        specify->Release();
    if (object)
        object->Release();
    return hr;
}

AboutDialog::AboutDialog(HWND parent) : Dialog(IDD_ABOUTBOX, parent) {}
