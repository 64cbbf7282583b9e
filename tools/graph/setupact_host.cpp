// Stand-in for the installer: loads setupact.dll from this program's folder
// and calls LaunchAppAndWait the way an installer does, through a pointer of
// the stdcall type.
//
//   setupact_host [--window] COMMAND-LINE
//
// --window shows a window of class "LmSetupHostWindow" first; the call's
// child may post it WM_APP messages and invalidate it (setupact_child post).
// Prints, one per line:
//   export LaunchAppAndWait: found|absent
//   export _LaunchAppAndWait@12: found|absent
//   result: <the call's result, signed decimal>
//   stack: <bytes by which ESP moved across the call; 0 = the callee removed its arguments>
//   elapsed: <milliseconds>
//   messages: <WM_APP messages dispatched during the call> <after it>
//   paints: <WM_PAINT handled during the call>
// Exit status 0 when the call was made, 2 when the DLL or export is missing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using LaunchFn = LONG(WINAPI*)(DWORD, DWORD, LPCSTR);

bool g_inCall = false;
int g_messagesDuring = 0;
int g_messagesAfter = 0;
int g_paintsDuring = 0;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_APP:
        ++(g_inCall ? g_messagesDuring : g_messagesAfter);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        if (g_inCall)
            ++g_paintsDuring;
        // A different shade per paint, so each repaint changes the screen.
        HBRUSH brush = CreateSolidBrush(RGB(40 * (g_paintsDuring % 6), 128, 200));
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

HWND ShowWindowForChild() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "LmSetupHostWindow";
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    if (!RegisterClassA(&wc))
        return nullptr;
    HWND window = CreateWindowA("LmSetupHostWindow", "Setup host", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                40, 40, 240, 160, nullptr, nullptr, wc.hInstance, nullptr);
    if (window) {
        UpdateWindow(window);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
    }
    return window;
}

std::string OwnFolder() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Calls through the typed pointer and reports how far ESP moved: 0 when the
// callee removed its three arguments as stdcall requires, -12 when it left
// them to the caller.
__attribute__((noinline)) LONG CallAndMeasure(LaunchFn launch, LPCSTR commandLine, long* espMoved) {
    unsigned long before, after;
    asm volatile("movl %%esp, %0" : "=r"(before) : : "memory");
    const LONG result = launch(0x11111111, 0x22222222, commandLine);
    asm volatile("movl %%esp, %0" : "=r"(after) : : "memory");
    *espMoved = static_cast<long>(after - before);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    bool window = false;
    if (arg < argc && std::strcmp(argv[arg], "--window") == 0) {
        window = true;
        ++arg;
    }
    if (arg >= argc) {
        std::fprintf(stderr, "usage: setupact_host [--window] COMMAND-LINE\n");
        return 2;
    }
    const char* commandLine = argv[arg];
    if (window && !ShowWindowForChild()) {
        std::fprintf(stderr, "cannot create the window\n");
        return 2;
    }

    HMODULE dll = LoadLibraryA((OwnFolder() + "setupact.dll").c_str());
    if (!dll) {
        std::printf("cannot load setupact.dll (%lu)\n", GetLastError());
        return 2;
    }
    auto launch = reinterpret_cast<LaunchFn>(reinterpret_cast<void*>(GetProcAddress(dll, "LaunchAppAndWait")));
    const bool decorated = GetProcAddress(dll, "_LaunchAppAndWait@12") != nullptr ||
                           GetProcAddress(dll, "LaunchAppAndWait@12") != nullptr;
    std::printf("export LaunchAppAndWait: %s\n", launch ? "found" : "absent");
    std::printf("export _LaunchAppAndWait@12: %s\n", decorated ? "found" : "absent");
    if (!launch)
        return 2;

    long espMoved = 0;
    const DWORD start = GetTickCount();
    g_inCall = true;
    const LONG result = CallAndMeasure(launch, commandLine, &espMoved);
    g_inCall = false;
    const DWORD elapsed = GetTickCount() - start;

    // Whatever is still queued arrives after the call.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);

    std::printf("result: %ld\n", static_cast<long>(result));
    std::printf("stack: %ld\n", espMoved);
    std::printf("elapsed: %lu\n", static_cast<unsigned long>(elapsed));
    std::printf("messages: %d %d\n", g_messagesDuring, g_messagesAfter);
    std::printf("paints: %d\n", g_paintsDuring);
    std::fflush(stdout);
    FreeLibrary(dll);
    return 0;
}
