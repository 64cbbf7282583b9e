// Installer action: run a command line as a new process and wait for its exit
// code while keeping the caller's windows alive.
#include <windows.h>

#include <cstdio>

namespace {

// Shows a failure the way the installer's user expects it: no owner window,
// "Critical Error", error icon, OK only. `format` takes one unsigned long.
void ReportFailure(const char* format, DWORD error) {
    char text[96];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(error));
    MessageBoxA(nullptr, text, "Critical Error", MB_OK | MB_ICONERROR);
}

// Removes and dispatches every message waiting in this thread's queue.
void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

// The first two arguments are the installer's and are not used. Returns the
// process's exit code, or -1 when it cannot be started or its code not read
// (an exit code of 0xFFFFFFFF reads as -1 too).
extern "C" LONG WINAPI LaunchAppAndWait(DWORD, DWORD, LPCSTR commandLine) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    static_assert(sizeof startup == 68, "STARTUPINFOA");

    // CreateProcessA converts the command line into a buffer of its own; it
    // does not write to the caller's string.
    if (!CreateProcessA(nullptr, const_cast<LPSTR>(commandLine), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        ReportFailure("CreateProcess failed (0x%08lX)", GetLastError());
        return -1;
    }

    // Anything but a time-out ends the wait: the process has finished, or the
    // handle cannot be waited on, and the exit-code query below tells which.
    while (WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT)
        PumpMessages();

    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
        ReportFailure("GetExitCodeProcess failed (0x%08lX)", GetLastError());
        exitCode = static_cast<DWORD>(-1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<LONG>(exitCode);
}
