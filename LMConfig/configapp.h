// The configuration program: one modal dialog that opens, in the system's
// property frame, the property pages of the video decoder filter and of the
// system's video renderer.
#pragma once

#include <windows.h>

#include "framework.h"

// Name of the single-instance mutex.
#define LMCONFIG_MUTEX_NAME L"HalvornLMConfigMutex"
// Caption of the main dialog, also used to find a running copy.
#define LMCONFIG_CAPTION L"Lumetta Configuration"

class ConfigApp : public Application {
public:
    // Creates the single-instance mutex, owned, and keeps the creation's
    // last-error value.
    ConfigApp();
    ~ConfigApp() override;

protected:
    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    HANDLE m_mutex;
    DWORD m_mutexError;
    bool m_comInitialized = false;
};

class ConfigDialog : public Dialog {
public:
    explicit ConfigDialog(HWND parent = nullptr);

    // Creates the object of `clsid`, asks it for its property pages and shows
    // them in the system's property frame; returns when the frame is closed.
    // An object without ISpecifyPropertyPages shows nothing and gives S_OK.
    HRESULT ShowPropertyPages(REFCLSID clsid);

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WORD id, WORD code, HWND control) override;
    BOOL OnSysCommand(WPARAM command, LPARAM lParam) override;
    BOOL OnPaint() override;
    HCURSOR OnQueryDragIcon() override;

private:
    void Error(const wchar_t* text);

    HICON m_icon;
    HICON m_smallIcon;
};

class AboutDialog : public Dialog {
public:
    explicit AboutDialog(HWND parent);
};
