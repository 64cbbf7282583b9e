/*
 * Hosts a dialog template as a COM property page. The frame supplies a site, hands over one object
 * through SetObjects, and creates and removes the dialog with Activate and Deactivate; derived
 * pages do their work in the On... hooks called from these. DialogProc ties the window to the page
 * object and passes messages to OnReceiveMessage. Edits reach the object in two steps: SetDirty
 * marks them and notifies the site, and Apply later runs OnApplyChanges. The object and the window
 * have separate lifetimes, tracked by m_bObjectSet and m_hwnd.
 */
#include "proppage.h"

namespace {

// Dialog procedure of the throw-away copy that measures the template.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

} // namespace

CBasePropertyPage::CBasePropertyPage(const char* name, LPUNKNOWN outer, int dialogId, int titleId)
    : CUnknown(name, outer), m_DialogId(dialogId), m_TitleId(titleId) {}

// Destroying the window still sends messages through DialogProc. By now they reach this class's
// OnReceiveMessage, since the derived part no longer exists.
CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd)
        DestroyWindow(m_hwnd);
    if (m_pPageSite)
        m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IPropertyPage)
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HINSTANCE CBasePropertyPage::ResourceModule() {
    // The module this code is linked into, found from one of its addresses,
    // so that pages work however the module was entered.
    HMODULE module = nullptr;
    // The reference count is left unchanged, so the handle needs no FreeLibrary.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&CBasePropertyPage::DialogProc), &module);
    return module;
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        // A site must be cleared with null before another is set, which keeps the AddRef and
        // Release calls paired.
        if (m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite = site;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite)
            return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND parent, LPCRECT rect, BOOL) {
    if (!rect)
        return E_POINTER;
    if (m_hwnd)
        return E_UNEXPECTED;
    // The page pointer travels as the creation parameter and comes back as lParam of WM_INITDIALOG
    // in DialogProc.
    HWND dialog = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), parent,
                                     DialogProc, reinterpret_cast<LPARAM>(this));
    if (!dialog)
        return E_OUTOFMEMORY;
    m_hwnd = dialog;
    // Runs once the controls exist but before the page is moved into place. If it fails, the
    // window is removed and Activate can be called again.
    const HRESULT hr = OnActivate();
    if (FAILED(hr)) {
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return hr;
    }
    Move(rect);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
    if (!m_hwnd)
        return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    // A failing OnDeactivate vetoes the call: the dialog stays and the page remains active.
    if (FAILED(hr))
        return hr;
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    return S_OK;
}

// Creates a temporary dialog to measure, so the size is known before Activate. MeasureProc ignores
// messages, which keeps the page's own state untouched. A window from (100, 50) to (420, 290)
// gives 320 by 240; a failed creation gives 0 by 0.
SIZE CBasePropertyPage::DialogSize() const {
    SIZE size = {0, 0};
    HWND probe = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId),
                                    GetDesktopWindow(), MeasureProc, 0);
    if (probe) {
        RECT rect;
        GetWindowRect(probe, &rect);
        size.cx = rect.right - rect.left;
        size.cy = rect.bottom - rect.top;
        DestroyWindow(probe);
    }
    return size;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info)
        return E_POINTER;
    // LoadStringW with no buffer gives a pointer into the resource itself.
    const wchar_t* text = nullptr;
    // The resource text is not null-terminated, so the returned length governs the copy and the
    // terminator is added by hand. A five-character title takes (5 + 1) * 2 = 12 bytes; a missing
    // string gives an empty title.
    const int length = LoadStringW(ResourceModule(), m_TitleId, reinterpret_cast<LPWSTR>(&text), 0);
    const size_t chars = length > 0 ? static_cast<size_t>(length) : 0;
    auto* title = static_cast<LPOLESTR>(CoTaskMemAlloc((chars + 1) * sizeof(OLECHAR)));
    if (!title)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < chars; ++i)
        title[i] = text[i];
    title[chars] = 0;
    info->cb = sizeof(PROPPAGEINFO);
    // Ownership passes to the caller, who frees the title with CoTaskMemFree.
    info->pszTitle = title;
    info->size = DialogSize();
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

// A count of 0 detaches the current object, and a count of 1 replaces it, disconnecting the old
// one first. Unapplied changes are dropped in both cases.
STDMETHODIMP CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 0) {
        if (!m_bObjectSet)
            return S_OK;
        const HRESULT hr = OnDisconnect();
        m_bObjectSet = FALSE;
        m_bDirty = FALSE;
        return hr;
    }
    if (count != 1)
        return E_UNEXPECTED; // one object at a time
    if (!objects || !objects[0])
        return E_POINTER;
    if (m_bObjectSet) {
        OnDisconnect();
        m_bObjectSet = FALSE;
    }
    // Reset before OnConnect, so a SetDirty made inside that hook is kept.
    m_bDirty = FALSE;
    const HRESULT hr = OnConnect(objects[0]);
    if (FAILED(hr)) {
        // Lets the derived page release what a partly completed OnConnect took. OnDisconnect must
        // therefore cope with a connection that was not finished.
        OnDisconnect();
        return hr;
    }
    m_bObjectSet = TRUE;
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Show(UINT cmdShow) {
    if (!m_hwnd)
        return E_UNEXPECTED;
    if (cmdShow != SW_SHOW && cmdShow != SW_SHOWNORMAL && cmdShow != SW_HIDE)
        return E_INVALIDARG;
    ShowWindow(m_hwnd, cmdShow);
    InvalidateRect(m_hwnd, nullptr, TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT rect) {
    if (!rect)
        return E_POINTER;
    if (!m_hwnd)
        return E_UNEXPECTED;
    // MoveWindow wants width and height, not corners: {10, 20, 330, 260} becomes position (10, 20)
    // and size 320 by 240.
    MoveWindow(m_hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               TRUE);
    return S_OK;
}

STDMETHODIMP CBasePropertyPage::IsPageDirty() { return m_bDirty ? S_OK : S_FALSE; }

// Needs both an object and a site, even when there is nothing to apply.
STDMETHODIMP CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite)
        return E_UNEXPECTED;
    if (!m_bDirty)
        return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr))
        m_bDirty = FALSE; // a failed apply leaves the changes pending
    return hr;
}

STDMETHODIMP CBasePropertyPage::Help(LPCOLESTR) { return E_NOTIMPL; }

STDMETHODIMP CBasePropertyPage::TranslateAccelerator(MSG* msg) {
    if (!msg)
        return E_POINTER;
    if (!m_hwnd)
        return S_FALSE;
    // S_FALSE tells the frame that the message was not consumed and is its own to process.
    return IsDialogMessageW(m_hwnd, msg) ? S_OK : S_FALSE;
}

HRESULT CBasePropertyPage::OnConnect(IUnknown*) { return S_OK; }
HRESULT CBasePropertyPage::OnDisconnect() { return S_OK; }
HRESULT CBasePropertyPage::OnActivate() { return S_OK; }
HRESULT CBasePropertyPage::OnDeactivate() { return S_OK; }
HRESULT CBasePropertyPage::OnApplyChanges() { return S_OK; }

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    // Nothing handled; on WM_INITDIALOG the focus stays where the frame puts it.
    return FALSE;
}

void CBasePropertyPage::SetDirty() {
    // Set before the site is notified, so a frame that calls IsPageDirty from OnStatusChange sees
    // the new state.
    m_bDirty = TRUE;
    if (m_pPageSite)
        m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    CBasePropertyPage* page;
    if (message == WM_INITDIALOG) {
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        // Stored here because CreateDialogParamW has not returned yet; a derived page handling
        // WM_INITDIALOG can already use m_hwnd.
        page->m_hwnd = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!page)
        return FALSE; // WM_SETFONT and the like, before WM_INITDIALOG
    if (message == WM_NCDESTROY) {
        // Unlinks the page at the window's final message, so anything arriving afterwards finds
        // null and is ignored.
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        return FALSE;
    }
    return page->OnReceiveMessage(hwnd, message, wParam, lParam);
}
