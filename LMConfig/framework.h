// The least application and dialog framework the configuration program needs,
// on plain Win32: an application object with start and end hooks, and a
// dialog class whose window procedure dispatches to virtual handlers.
#pragma once

#include <windows.h>

// Resources (dialogs, icons, strings) come from this module: the program's
// own by default; a test may point it at the program loaded as a data file.
HINSTANCE FrameworkResourceModule();
void SetFrameworkResourceModule(HINSTANCE module);

// Application object. Run() calls InitInstance, pumps messages until
// WM_QUIT when it returned TRUE, then calls ExitInstance and returns its
// result as the program's exit code. A dialog-based program does all its
// work inside InitInstance and returns FALSE from it.
class Application {
public:
    Application() = default;
    virtual ~Application() = default;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    int Run();

protected:
    virtual BOOL InitInstance() = 0;
    virtual int ExitInstance() { return 0; }
};

// A dialog from a resource template. DoModal runs it modally and returns the
// value passed to EndDialog (or -1 when the template cannot be loaded).
class Dialog {
public:
    explicit Dialog(UINT templateId, HWND parent = nullptr);
    virtual ~Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    INT_PTR DoModal();
    HWND GetSafeHwnd() const { return m_hwnd; }

protected:
    // Handlers. Each returns TRUE when it handled the message; FALSE gives
    // the dialog manager's default handling.
    virtual BOOL OnInitDialog() { return TRUE; }
    virtual BOOL OnCommand(WORD id, WORD code, HWND control);
    virtual BOOL OnSysCommand(WPARAM command, LPARAM lParam);
    virtual BOOL OnPaint() { return FALSE; }
    // Cursor for dragging the minimised window; null for the default.
    virtual HCURSOR OnQueryDragIcon() { return nullptr; }
    virtual void OnOK() { EndDialog(m_hwnd, IDOK); }
    virtual void OnCancel() { EndDialog(m_hwnd, IDCANCEL); }
    // Every other message; the default handles none.
    virtual INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

    HWND m_hwnd = nullptr;
    HWND m_parent;
    UINT m_templateId;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
};
