// LMConfig.exe as a user meets it: started as a process, driven by window
// messages. Its own Windows version keeps its prefix apart, since the cases
// here register and unregister the decoder module.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui.h"

// The program's own classes, run inside this process for the case that
// needs to see COM after the program's end.
#include "../../LMConfig/guids.cpp" // first: it defines the class identifiers
#include "../../LMConfig/configapp.cpp"
#include "../../LMConfig/framework.cpp"

namespace {

const std::string kBinaryDir = LM_BINARY_DIR;
const wchar_t kCaption[] = L"Lumetta Configuration";
const wchar_t kErrorTitle[] = L"Lumetta Configuration Error";

std::wstring ProgramPath() {
    const std::string path = kBinaryDir + "/LMConfig.exe";
    return std::wstring(path.begin(), path.end());
}

DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// A top-level dialog of process `pid` with title `title`.
HWND WaitForDialogOf(DWORD pid, const std::wstring& title, DWORD timeoutMs = 30000) {
    return lmui::WaitForTopWindow(
        [&](HWND w) {
            return ProcessOf(w) == pid && IsWindowVisible(w) && lmui::ClassName(w) == L"#32770" &&
                   lmui::WindowText(w) == title;
        },
        timeoutMs);
}

// One running LMConfig.exe; ended (by its Exit button, else terminated)
// when the object goes.
class Program {
public:
    Program() {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::wstring line = L"\"" + ProgramPath() + L"\"";
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info_))
            return;
        WaitForInputIdle(info_.hProcess, 30000);
    }
    ~Program() {
        if (!info_.hProcess)
            return;
        if (Running()) {
            if (HWND exit = window_ ? GetDlgItem(window_, IDOK) : nullptr)
                PostMessageW(exit, BM_CLICK, 0, 0);
            if (WaitForSingleObject(info_.hProcess, 20000) != WAIT_OBJECT_0)
                TerminateProcess(info_.hProcess, 1);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
    bool Started() const { return info_.hProcess != nullptr; }
    DWORD Pid() const { return info_.dwProcessId; }
    HANDLE Process() const { return info_.hProcess; }
    bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // The main dialog, once it is shown.
    HWND Window() {
        if (!window_)
            window_ = WaitForDialogOf(Pid(), kCaption);
        return window_;
    }
    // Waits for the end; the exit code, or -1 on timeout.
    int WaitForExit(DWORD timeoutMs = 30000) {
        if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }

private:
    PROCESS_INFORMATION info_ = {};
    HWND window_ = nullptr;
};

// The decoder module's registration entry points, called in this process.
HRESULT CallDecoderServer(const char* entry) {
    const std::string path = kBinaryDir + "/lmvdec.ax";
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(GetLastError());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto call = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    const HRESULT hr = call ? call() : E_NOTIMPL;
    FreeLibrary(module);
    return hr;
}

bool DecoderModuleBuilt() {
    const std::string path = kBinaryDir + "/lmvdec.ax";
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DecoderCreatable() {
    CoInitialize(nullptr);
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_LumettaVideoDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object)
        object->Release();
    CoUninitialize();
    return SUCCEEDED(hr);
}

TEST(LMConfig, MainDialogAndExit) {
    Program program;
    ASSERT_TRUE(program.Started());
    HWND main = program.Window();
    ASSERT_NE(main, nullptr) << "no \"Lumetta Configuration\" dialog";

    struct Control {
        int id;
        const wchar_t* text;
        bool visible;
    };
    const Control controls[] = {
        {1000, L"&Configure...", true}, {1001, L"C&onfigure...", true}, {IDOK, L"Exit", true},
        {IDCANCEL, L"Cancel", false},   {57670, L"&Help", false},
    };
    for (const Control& c : controls) {
        HWND control = GetDlgItem(main, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        EXPECT_EQ(lmui::WindowText(control), c.text) << c.id;
        EXPECT_EQ(IsWindowVisible(control) != FALSE, c.visible) << c.id;
    }
    EXPECT_EQ(SendMessageW(GetDlgItem(main, IDOK), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON,
              DLGC_DEFPUSHBUTTON);
    for (const wchar_t* text : {L"Video Decoder Settings", L"Video Display Settings",
                                L"Configure video decoder settings for the system",
                                L"Configure video renderer settings for the system"}) {
        bool found = false;
        for (HWND child : lmui::FindDescendants(main, L"Button"))
            found = found || lmui::WindowText(child) == text;
        for (HWND child : lmui::FindDescendants(main, L"Static"))
            found = found || lmui::WindowText(child) == text;
        EXPECT_TRUE(found) << "no control reads \"" << std::string(text, text + wcslen(text))
                           << "\"";
    }
    const lmui::Screenshot shot = lmui::SaveScreenshot(main, kBinaryDir, "lmconfig");
    EXPECT_EQ(lmui::CheckDialogScreenshot(main, shot), "");

    // Exit: the button ends the process normally.
    SendMessageW(GetDlgItem(main, IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(program.WaitForExit(), 0);
}

TEST(LMConfig, SecondCopyRaisesTheFirstAndExits) {
    Program first;
    ASSERT_TRUE(first.Started());
    HWND main = first.Window();
    ASSERT_NE(main, nullptr);

    // Something else in front first, so that raising is seen.
    HWND other = CreateWindowExW(0, L"STATIC", L"in front", WS_POPUP | WS_VISIBLE, 600, 500, 100,
                                 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);

    Program second;
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 0);
    // Wine moves the foreground through the X server's focus events, so the
    // change may land a little after the second copy has gone (in between
    // there is no foreground window at all).
    const DWORD start = GetTickCount();
    while (GetForegroundWindow() != main && GetTickCount() - start < 5000) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        Sleep(20);
    }
    EXPECT_EQ(GetForegroundWindow(), main);
    // The second copy never showed a window.
    int firstCopy = 0, secondCopy = 0;
    lmui::WaitForTopWindow(
        [&](HWND w) {
            if (IsWindowVisible(w) && lmui::WindowText(w) == kCaption) {
                firstCopy += ProcessOf(w) == first.Pid();
                secondCopy += ProcessOf(w) == second.Pid();
            }
            return false;
        },
        0);
    EXPECT_EQ(firstCopy, 1);
    EXPECT_EQ(secondCopy, 0);
    DestroyWindow(other);
}

TEST(LMConfig, SystemMenuAboutOpensTheAboutBox) {
    Program program;
    ASSERT_TRUE(program.Started());
    HWND main = program.Window();
    ASSERT_NE(main, nullptr);

    PostMessageW(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    HWND about = WaitForDialogOf(program.Pid(), L"About LMConfig");
    ASSERT_NE(about, nullptr) << "no About box";
    EXPECT_EQ(GetWindow(about, GW_OWNER), main);
    bool version = false;
    for (HWND child : lmui::FindDescendants(about, L"Static"))
        version = version || lmui::WindowText(child) == L"LMConfig Version 1.00";
    EXPECT_TRUE(version);
    EXPECT_EQ(lmui::WindowText(GetDlgItem(about, IDOK)), L"OK");
    SendMessageW(GetDlgItem(about, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(lmui::WaitForWindowGone(about));

    // The system's own commands still work: minimise and restore.
    SendMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(main));
    SendMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(main));
    EXPECT_TRUE(program.Running());
}

TEST(LMConfig, UnregisteredDecoderGivesTheFailureBox) {
    if (DecoderModuleBuilt())
        CallDecoderServer("DllUnregisterServer");
    ASSERT_FALSE(DecoderCreatable()) << "the decoder is still registered";

    Program program;
    ASSERT_TRUE(program.Started());
    HWND main = program.Window();
    ASSERT_NE(main, nullptr);
    PostMessageW(GetDlgItem(main, 1000), BM_CLICK, 0, 0);
    HWND box = WaitForDialogOf(program.Pid(), kErrorTitle);
    ASSERT_NE(box, nullptr) << "no message box";
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    EXPECT_EQ(lmui::WindowText(GetDlgItem(box, 0xFFFF)),
              L"Lumetta initialization failed. Make sure that:\n"
              L"-> Lumetta and the latest version of DirectX runtime are properly installed\n"
              L"-> No other application is currently using Lumetta\n");
    bool errorIcon = false;
    for (HWND child : lmui::FindDescendants(box, L"Static"))
        errorIcon = errorIcon || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
    EXPECT_TRUE(errorIcon);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(lmui::WaitForWindowGone(box));
    // The dialog stays open.
    EXPECT_TRUE(program.Running());
    EXPECT_TRUE(IsWindowVisible(main));
}

TEST(LMConfig, ConfigureShowsTheDecodersPagesInTheFrame) {
    ASSERT_EQ(CallDecoderServer("DllRegisterServer"), S_OK);
    ASSERT_TRUE(DecoderCreatable());
    {
        Program program;
        ASSERT_TRUE(program.Started());
        HWND main = program.Window();
        ASSERT_NE(main, nullptr);
        PostMessageW(GetDlgItem(main, 1000), BM_CLICK, 0, 0);
        // Wine's frame puts "Properties for " before the caption it is given.
        HWND frame = lmui::WaitForTopWindow([&](HWND w) {
            return ProcessOf(w) == program.Pid() && IsWindowVisible(w) && w != main &&
                   lmui::WindowText(w).find(L"Halvorn MPEG-2 Video Decoder") != std::wstring::npos;
        });
        ASSERT_NE(frame, nullptr) << "no frame captioned with the filter's name";
        // (Wine's frame does not take the dialog as its owner.)
        const std::vector<HWND> tabs = lmui::FindDescendants(frame, L"SysTabControl32");
        ASSERT_EQ(tabs.size(), 1u);
        ASSERT_EQ(SendMessageW(tabs[0], TCM_GETITEMCOUNT, 0, 0), 2);
        EXPECT_EQ(lmui::TabItemText(tabs[0], 0), L"Parameters");
        EXPECT_EQ(lmui::TabItemText(tabs[0], 1), L"About Lumetta");
        HWND mpeg2 = lmui::FindDescendant(frame, 1004);
        ASSERT_NE(mpeg2, nullptr);
        EXPECT_EQ(lmui::WindowText(mpeg2), L"MPEG-2 video");
        SendMessageW(GetDlgItem(frame, IDCANCEL), BM_CLICK, 0, 0);
        EXPECT_TRUE(lmui::WaitForWindowGone(frame));
        EXPECT_TRUE(IsWindowVisible(main));
    }
    EXPECT_EQ(CallDecoderServer("DllUnregisterServer"), S_OK);
}

TEST(LMConfig, RendererWithoutPagesShowsNothing) {
    // Wine's Video Renderer does not answer ISpecifyPropertyPages.
    CoInitialize(nullptr);
    IUnknown* renderer = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    void* pages = nullptr;
    EXPECT_EQ(renderer->QueryInterface(IID_ISpecifyPropertyPages, &pages), E_NOINTERFACE);
    renderer->Release();
    CoUninitialize();

    Program program;
    ASSERT_TRUE(program.Started());
    HWND main = program.Window();
    ASSERT_NE(main, nullptr);
    // The click returns only when the handler has: a box or a frame would
    // keep it inside its modal loop until the timeout.
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(GetDlgItem(main, 1001), BM_CLICK, 0, 0, SMTO_NORMAL, 20000,
                                  &result),
              0);
    HWND shown = lmui::WaitForTopWindow(
        [&](HWND w) { return ProcessOf(w) == program.Pid() && IsWindowVisible(w) && w != main; },
        0);
    EXPECT_EQ(shown, nullptr) << "a window appeared: "
                              << std::string(lmui::WindowText(shown).begin(),
                                             lmui::WindowText(shown).end());
}

// The program's classes in this process: after Exit COM is no longer
// initialised on the thread that ran the program; the system menu has the
// About entry and the dialog its icons.
struct InProcess {
    HRESULT comAfterExit = E_FAIL;
    int exitCode = -1;
};

DWORD WINAPI RunProgram(void* context) {
    auto* run = static_cast<InProcess*>(context);
    {
        ConfigApp app;
        run->exitCode = app.Run();
    }
    run->comAfterExit = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(run->comAfterExit))
        CoUninitialize();
    return 0;
}

TEST(LMConfig, ExitUninitialisesCom) {
    HMODULE resources = LoadLibraryExW(ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(resources, nullptr);
    SetFrameworkResourceModule(resources);

    InProcess run;
    HANDLE thread = CreateThread(nullptr, 0, RunProgram, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    HWND main = WaitForDialogOf(GetCurrentProcessId(), kCaption);
    ASSERT_NE(main, nullptr);

    // Icon 128 in both sizes (Wine answers WM_GETICON only inside the process).
    EXPECT_NE(SendMessageW(main, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(main, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_EQ(SendMessageW(main, WM_QUERYDRAGICON, 0, 0), SendMessageW(main, WM_GETICON, ICON_BIG, 0));
    HMENU menu = GetSystemMenu(main, FALSE);
    ASSERT_NE(menu, nullptr);
    const int last = GetMenuItemCount(menu) - 1;
    ASSERT_GE(last, 1);
    EXPECT_EQ(GetMenuItemID(menu, last), static_cast<UINT>(IDM_ABOUTBOX));
    wchar_t text[64] = {};
    GetMenuStringW(menu, last, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"&About LMConfig...");
    MENUITEMINFOW separator = {};
    separator.cbSize = sizeof separator;
    separator.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, last - 1, TRUE, &separator);
    EXPECT_TRUE(separator.fType & MFT_SEPARATOR);

    SendMessageW(GetDlgItem(main, IDOK), BM_CLICK, 0, 0);
    EXPECT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.comAfterExit, S_OK) << "COM was still initialised after the program's end";
    SetFrameworkResourceModule(nullptr);
    FreeLibrary(resources);
}

} // namespace
