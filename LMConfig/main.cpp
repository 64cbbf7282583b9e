// Entry point of LMConfig.exe: no command line; one copy at a time.
#include <windows.h>

#include "configapp.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ConfigApp app;
    return app.Run();
}
