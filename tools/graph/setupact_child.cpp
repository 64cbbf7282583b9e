// Child process for the setup helper's tests.
//
//   setupact_child exit CODE            exits at once with CODE (decimal or 0x hex,
//                                       0xFFFFFFFF allowed)
//   setupact_child post COUNT PERIOD-MS finds the window of class "LmSetupHostWindow",
//                                       then COUNT times: posts it WM_APP, invalidates
//                                       it and sleeps PERIOD-MS; exits with 7
//                                       (9 when there is no such window)
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0)
        ExitProcess(static_cast<UINT>(std::strtoul(argv[2], nullptr, 0)));
    if (argc == 4 && std::strcmp(argv[1], "post") == 0) {
        const long count = std::strtol(argv[2], nullptr, 10);
        const long period = std::strtol(argv[3], nullptr, 10);
        HWND host = FindWindowA("LmSetupHostWindow", nullptr);
        if (!host)
            return 9;
        for (long i = 0; i < count; ++i) {
            PostMessageA(host, WM_APP, static_cast<WPARAM>(i), 0);
            InvalidateRect(host, nullptr, FALSE);
            Sleep(static_cast<DWORD>(period));
        }
        return 7;
    }
    return 1;
}
