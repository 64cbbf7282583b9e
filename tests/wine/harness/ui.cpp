/*
 * Finds windows and controls by enumeration, polls for them to appear or go, reads their texts,
 * also across processes, and checks how a dialog looks on screen. The enumeration callbacks
 * receive a search struct through their LPARAM and leave what they find in it. SaveScreenshot
 * makes the window repaint, captures its client area to a PNG, has that decoded to raw RGB and
 * captures again while CheckDialogScreenshot objects. Timeouts, missing windows and failed reads
 * come back as null, false or empty values, not as exceptions.
 */
#include "ui.h"

#include "graph_run.h"

#include <commctrl.h>

#include <cstdio>

#include <cstdlib>
#include <set>

namespace lmui {

namespace {

// Lives on the caller's stack; that is enough because EnumWindows returns only after its last
// callback.
struct TopSearch {
    const std::function<bool(HWND)>* match;
    HWND found;
};

BOOL CALLBACK TopProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<TopSearch*>(context);
    if ((*search->match)(window)) {
        search->found = window;
        // FALSE ends the enumeration at the first match and makes EnumWindows itself return FALSE,
        // so the caller looks at `found` and not at that result.
        return FALSE;
    }
    return TRUE;
}

// `className` selects the mode: when set, windows are collected by class and `id` is ignored; when
// null, `id` is looked for.
struct ChildSearch {
    int id;
    const wchar_t* className;
    std::vector<HWND> found;
};

BOOL CALLBACK ChildProc(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<ChildSearch*>(context);
    if (search->className) {
        if (ClassName(window) == search->className)
            search->found.push_back(window);
        // Returning here also keeps class searches away from the id test, where the 0 passed by
        // FindDescendants would match controls whose id is 0.
        return TRUE;
    }
    if (GetDlgCtrlID(window) == search->id) {
        search->found.push_back(window);
        return FALSE;
    }
    return TRUE;
}

// Reads a PNG as packed RGB through the host's ffmpeg; false on failure.
bool ReadPngRgb(const std::string& png, int width, int height, std::vector<unsigned char>& rgb) {
    const std::string raw = png + ".rgb";
    // With any leftover removed, a file found after the run must come from this run.
    DeleteFileA(raw.c_str());
    const std::string command = "\"" + HostTool("ffmpeg") +
                                "\" -nostdin -hide_banner -loglevel error -y -i \"" + png +
                                "\" -f rawvideo -pix_fmt rgb24 \"" + raw + "\"";
    if (RunProcess(command, 60000) != 0)
        return false;
    FILE* file = std::fopen(raw.c_str(), "rb");
    if (!file)
        return false;
    // The cast makes the product a size_t: 100 by 50 pixels need 15000 bytes.
    rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    // One byte more than expected must not be there: the sizes must agree.
    const size_t got = std::fread(rgb.data(), 1, rgb.size(), file);
    // For 15000 expected bytes, a 101 by 50 image gives 15150: the read is full, but fgetc still
    // finds a byte and the result is false. A smaller image fails on the short read.
    const bool exact = got == rgb.size() && std::fgetc(file) == EOF;
    std::fclose(file);
    DeleteFileA(raw.c_str());
    return exact;
}

bool Close(int a, int b, int tolerance) { return std::abs(a - b) <= tolerance; }

// Channels are compared one by one: with tolerance 60, black matches (60, 60, 60) but not (61, 0,
// 0).
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return Close(GetRValue(a), GetRValue(b), tolerance) &&
           Close(GetGValue(a), GetGValue(b), tolerance) &&
           Close(GetBValue(a), GetBValue(b), tolerance);
}

} // namespace

HWND WaitForTopWindow(const std::function<bool(HWND)>& match, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        TopSearch search{&match, nullptr};
        EnumWindows(TopProc, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // Tested after the enumeration, so even a timeout of 0 gets one look. The unsigned
        // difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (timeoutMs == 0 || GetTickCount() - start > timeoutMs)
            return nullptr;
        Sleep(20);
    }
}

HWND WaitForTopWindow(const wchar_t* className, const wchar_t* title, DWORD timeoutMs) {
    const std::wstring cls = className ? className : L"";
    // `title` must not be null, unlike `className`, as a wstring cannot be built from a null
    // pointer.
    const std::wstring text = title;
    return WaitForTopWindow(
        [&](HWND window) {
            // The text comes last because WindowText sends a message and may wait up to 10 s for a
            // hung window, which can stretch the wait beyond `timeoutMs`.
            return IsWindowVisible(window) && (cls.empty() || ClassName(window) == cls) &&
                   WindowText(window) == text;
        },
        timeoutMs);
}

bool WaitForWindowGone(HWND window, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (IsWindow(window) && IsWindowVisible(window)) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        Sleep(20);
    }
    return true;
}

std::wstring WindowText(HWND window) {
    // WM_GETTEXT works for windows of other processes too.
    wchar_t text[1024] = {};
    // The buffer starts zeroed, so a window that does not answer within 10 s yields an empty
    // string. Longer texts are cut to 1023 characters.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                        10000, nullptr);
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

HWND FindDescendant(HWND parent, int id) {
    ChildSearch search{id, nullptr, {}};
    EnumChildWindows(parent, ChildProc, reinterpret_cast<LPARAM>(&search));
    return search.found.empty() ? nullptr : search.found.front();
}

std::vector<HWND> FindDescendants(HWND parent, const wchar_t* className) {
    // `className` must not be null here, or ChildProc would search for id 0 instead.
    ChildSearch search{0, className, {}};
    EnumChildWindows(parent, ChildProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Returns an empty string on any failure, so a caller cannot tell that from a tab without text.
std::wstring TabItemText(HWND tab, int index) {
    // TCM_GETITEMW carries pointers, so the item and its text buffer live in
    // the tab control's process.
    DWORD pid = 0;
    GetWindowThreadProcessId(tab, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                 pid);
    if (!process)
        return L"";
    const size_t chars = 256;
    // One block holds both parts: the TCITEMW first, then room for 256 characters directly behind
    // it.
    auto* remote = static_cast<unsigned char*>(VirtualAllocEx(
        process, nullptr, sizeof(TCITEMW) + chars * sizeof(wchar_t), MEM_COMMIT, PAGE_READWRITE));
    std::wstring text;
    if (remote) {
        TCITEMW item = {};
        item.mask = TCIF_TEXT;
        // An address in the other process: it is handed to the control and must not be
        // dereferenced here.
        item.pszText = reinterpret_cast<wchar_t*>(remote + sizeof(TCITEMW));
        item.cchTextMax = chars;
        wchar_t buffer[chars] = {};
        // The order matters: the item and a zeroed text go over first, then the control fills the
        // text, then it is copied back. SendMessageW has no time limit, so a hung tab control
        // blocks the caller.
        if (WriteProcessMemory(process, remote, &item, sizeof item, nullptr) &&
            WriteProcessMemory(process, remote + sizeof(TCITEMW), buffer, sizeof buffer, nullptr) &&
            SendMessageW(tab, TCM_GETITEMW, index, reinterpret_cast<LPARAM>(remote)) &&
            ReadProcessMemory(process, remote + sizeof(TCITEMW), buffer, sizeof buffer, nullptr)) {
            buffer[chars - 1] = 0;
            text = buffer;
        }
        // MEM_RELEASE requires a size of 0 and frees the whole block.
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return text;
}

COLORREF Screenshot::Pixel(int x, int y) const {
    // No bounds check: the caller keeps x and y inside the image. With a width of 100, pixel (5,
    // 2) starts at byte (2 * 100 + 5) * 3 = 615.
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return RGB(p[0], p[1], p[2]);
}

double Screenshot::Share(COLORREF colour, int tolerance) const {
    RECT all = {0, 0, width, height};
    return ShareIn(all, colour, tolerance);
}

double Screenshot::ShareIn(const RECT& area, COLORREF colour, int tolerance) const {
    size_t count = 0, total = 0;
    for (int y = area.top; y < area.bottom && y < height; ++y) {
        for (int x = area.left; x < area.right && x < width; ++x) {
            // Pixels outside the image count neither as hits nor in the total: columns 90 to 110
            // of a 100 pixel wide image give 10 per row. An area wholly outside gives 0.0.
            if (x < 0 || y < 0)
                continue;
            ++total;
            if (Near(Pixel(x, y), colour, tolerance))
                ++count;
        }
    }
    return total ? static_cast<double>(count) / total : 0.0;
}

size_t Screenshot::Colours() const {
    std::set<COLORREF> seen;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            seen.insert(Pixel(x, y));
    return seen.size();
}

Screenshot SaveScreenshot(HWND window, const std::string& binaryDir, const std::string& name) {
    Screenshot shot;
    RECT client;
    if (!GetClientRect(window, &client)) {
        shot.error = "no window";
        return shot;
    }
    POINT origin = {0, 0};
    ClientToScreen(window, &origin);
    // A client rectangle starts at (0, 0), so right and bottom are its width and height: 300 by
    // 200 at screen position (100, 80) becomes (100, 80, 400, 280).
    const RECT area = {origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
    const std::string dir = binaryDir + "/screenshots";
    // The result is ignored because the call fails when the directory already exists. Only the
    // last level is created, so `binaryDir` must exist.
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string png = dir + "/" + name + ".png";

    // Let the window's thread finish painting before the X screen is read.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DWORD_PTR ignored = 0;
    // WM_NULL does nothing, but the reply shows that the window's thread is handling messages
    // again. After 10 s the capture goes ahead without it.
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &ignored);
    // X may still be catching up with the last paint: a capture that does
    // not look like the window is taken again, a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt)
            Sleep(200);
        DeleteFileA(png.c_str());
        if (!SaveScreenPng(area, png)) {
            shot.error = "import failed for " + png;
            return shot;
        }
        if (!ReadPngRgb(png, client.right, client.bottom, shot.rgb)) {
            shot.error = "cannot read " + png + " as the client area's size";
            return shot;
        }
        // Size and `ok` must be set before the check below, which rejects a shot without them.
        shot.width = client.right;
        shot.height = client.bottom;
        shot.ok = true;
        shot.error.clear();
        // When the fifth capture still fails the check, it is returned with `ok` true; only a call
        // of CheckDialogScreenshot tells the caller.
        if (CheckDialogScreenshot(window, shot).empty())
            break;
    }
    return shot;
}

std::string CheckDialogScreenshot(HWND window, const Screenshot& shot) {
    if (!shot.ok)
        return shot.error;
    RECT client;
    GetClientRect(window, &client);
    // Compares with the window's present size, so a window resized since the capture fails too.
    if (shot.width != client.right || shot.height != client.bottom)
        return "size differs from the client area";
    if (shot.Colours() < 4)
        return "blank (" + std::to_string(shot.Colours()) + " colours)";
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // A 300 by 200 client area has 60000 pixels, of which at least 24000 must be within 2 of the
    // face colour in each channel.
    const double faceShare = shot.Share(face, 2);
    if (faceShare < 0.4)
        return "face colour on only " + std::to_string(faceShare * 100) + "% of the pixels";
    // The wide tolerance also counts shades near the text colour. In the same 60000 pixels, 120
    // are enough.
    const double text = shot.Share(GetSysColor(COLOR_BTNTEXT), 60);
    if (text < 0.002)
        return "no text pixels (" + std::to_string(text * 100) + "%)";
    return "";
}

} // namespace lmui
