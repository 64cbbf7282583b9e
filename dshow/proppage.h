// Property page over a dialog of the module's resources: IPropertyPage for a
// property frame, with the dialog created on Activate and destroyed on
// Deactivate, the title from the module's string table, the size from the
// dialog template, and a dirty flag reported to the page site. A page
// overrides the On* hooks.
#pragma once

#include "unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
public:
    // dialogId: the page's dialog template (child style); titleId: the
    // string-table entry of its tab title.
    CBasePropertyPage(const char* name, LPUNKNOWN outer, int dialogId, int titleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT cmdShow) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR helpDir) override;
    STDMETHODIMP TranslateAccelerator(MSG* msg) override;

    // SetObjects with one object; a failure leaves the page without object
    // (OnDisconnect is called to drop what OnConnect took).
    virtual HRESULT OnConnect(IUnknown* object);
    // SetObjects with none, while an object is set; the dirty flag is still
    // as the user left it.
    virtual HRESULT OnDisconnect();
    // After the dialog is created (m_hwnd valid), before it is shown.
    virtual HRESULT OnActivate();
    // Before the dialog is destroyed; a failure keeps the page active.
    virtual HRESULT OnDeactivate();
    // Apply on a dirty page; success clears the dirty flag.
    virtual HRESULT OnApplyChanges();
    // The dialog's messages; returns what a dialog procedure returns.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Marks the page changed and tells the page site.
    void SetDirty();
    // The module whose resources hold the dialog and the title.
    static HINSTANCE ResourceModule();

    HWND m_hwnd = nullptr; // the page's dialog while active
    IPropertyPageSite* m_pPageSite = nullptr;
    BOOL m_bDirty = FALSE;
    BOOL m_bObjectSet = FALSE;
    const int m_DialogId;
    const int m_TitleId;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    SIZE DialogSize() const;
};
