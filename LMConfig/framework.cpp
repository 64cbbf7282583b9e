/*
 * Runs the application's start and end hooks and routes the window messages of a modal dialog to
 * virtual handlers. DoModal passes the object's address through WM_INITDIALOG, DialogProc stores
 * it with the window, and later messages find the object there and go to Dispatch. The stored
 * address and m_hwnd hold until WM_NCDESTROY, so the object must outlive its window.
 */
#include "framework.h"

namespace {

HINSTANCE g_resources = nullptr;

} // namespace

HINSTANCE FrameworkResourceModule() {
    return g_resources ? g_resources : GetModuleHandleW(nullptr);
}

void SetFrameworkResourceModule(HINSTANCE module) { g_resources = module; }

int Application::Run() {
    if (InitInstance()) {
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 on an error, so comparing with 0 ends the loop on
        // both.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return ExitInstance();
}

Dialog::Dialog(UINT templateId, HWND parent) : m_parent(parent), m_templateId(templateId) {}

INT_PTR Dialog::DoModal() {
    return DialogBoxParamW(FrameworkResourceModule(), MAKEINTRESOURCEW(m_templateId), m_parent,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

BOOL Dialog::OnCommand(WORD id, WORD code, HWND) {
    // BN_CLICKED is 0, the code that menu and Escape commands carry as well, so those pass this
    // test.
    if (code != BN_CLICKED)
        return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL Dialog::OnSysCommand(WPARAM, LPARAM) { return FALSE; }

INT_PTR Dialog::OnMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Dialog* self;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<Dialog*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hwnd = hwnd;
    } else {
        self = reinterpret_cast<Dialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    }
    if (!self)
        return FALSE; // messages before WM_INITDIALOG (WM_SETFONT)
    const INT_PTR result = self->Dispatch(message, wParam, lParam);
    // Cleared after Dispatch, so that handlers of this last message still have m_hwnd.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        self->m_hwnd = nullptr;
    }
    return result;
}

INT_PTR Dialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        // The dialog manager turns Escape and the close box into IDCANCEL.
        return OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SYSCOMMAND:
        return OnSysCommand(wParam, lParam);
    case WM_PAINT:
        return OnPaint();
    case WM_QUERYDRAGICON:
        // One of the messages whose result is the dialog procedure's return value.
        return reinterpret_cast<INT_PTR>(OnQueryDragIcon());
    default: {
        BOOL handled = FALSE;
        const INT_PTR result = OnMessage(message, wParam, lParam, handled);
        // The return value of a dialog procedure only says whether the message was handled; the
        // message's own result goes into DWLP_MSGRESULT.
        if (handled)
            SetWindowLongPtrW(m_hwnd, DWLP_MSGRESULT, result);
        return handled;
    }
    }
}
