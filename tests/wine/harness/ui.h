// Window helpers for tests that drive dialogs by messages: waiting for a
// window to appear or go, finding controls, reading texts, and screenshots
// of the X screen the session runs on.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace lmui {

// Polls (every 20 ms, up to timeoutMs) until `match` accepts a top-level
// window; returns it, or null on timeout. A timeout of 0 looks once: every
// top-level window is offered to `match` exactly once.
HWND WaitForTopWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs = 30000);
// The same for a window class (null: any) and an exact title.
HWND WaitForTopWindow(const wchar_t* className, const wchar_t* title, DWORD timeoutMs = 30000);
// True once `window` is destroyed (or hidden), false on timeout.
bool WaitForWindowGone(HWND window, DWORD timeoutMs = 30000);

std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
// The first descendant of `parent` with control id `id`, or null.
HWND FindDescendant(HWND parent, int id);
// The descendants of `parent` of one window class, in Z order.
std::vector<HWND> FindDescendants(HWND parent, const wchar_t* className);
// Text of a tab item of a tab control, also one of another process.
std::wstring TabItemText(HWND tab, int index);

// A screenshot of a window's client area, taken from the X screen with
// imagemagick's `import` and read back as RGB with ffmpeg.
struct Screenshot {
    bool ok = false;
    std::string error;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // top-down, 3 bytes a pixel

    COLORREF Pixel(int x, int y) const;
    // Share of pixels within `tolerance` (each channel) of `colour`.
    double Share(COLORREF colour, int tolerance = 0) const;
    // Share of pixels in a rectangle (client coordinates) close to `colour`.
    double ShareIn(const RECT& area, COLORREF colour, int tolerance) const;
    // Number of different colours.
    size_t Colours() const;
};

// Saves the client area of `window` as `<binaryDir>/screenshots/<name>.png`
// and returns its pixels. `binaryDir` is the build tree (LM_BINARY_DIR).
Screenshot SaveScreenshot(HWND window, const std::string& binaryDir, const std::string& name);

// Checks a screenshot against its window: the client-area size, not blank
// (several colours), mostly the dialog face colour, and some text pixels.
// Returns an empty string when it passes, else what is wrong.
std::string CheckDialogScreenshot(HWND window, const Screenshot& shot);

} // namespace lmui
