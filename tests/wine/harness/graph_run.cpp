/*
 * Builds and runs DirectShow graphs for tests and captures what they show. SpliceGrabber uses
 * AddFilter and FindPin to put a grabber into a finished connection, and its samples then reach
 * the handler through GrabberCallback. RunToCompletion waits for the end event while keeping
 * windows alive. For screenshots, VideoClientRect supplies the rectangle, SaveScreenPng captures
 * it and ReadImageRgb loads the picture, the last two by starting host tools with RunProcess.
 * Filters and pins returned from here carry a reference that the caller must release.
 */
#include "graph_run.h"

#include <cstring>

#include "graph_print.h"

IBaseFilter* AddFilter(IGraphBuilder* graph, const CLSID& clsid, const wchar_t* name, HRESULT* hr) {
    IBaseFilter* filter = nullptr;
    HRESULT r = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                 reinterpret_cast<void**>(&filter));
    if (SUCCEEDED(r)) {
        // On success the graph holds a reference of its own, separate from the one returned to the
        // caller.
        r = graph->AddFilter(filter, name);
        if (FAILED(r)) {
            filter->Release();
            filter = nullptr;
        }
    }
    if (hr)
        *hr = r;
    return filter;
}

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION direction, bool unconnected) {
    IEnumPins* pins = nullptr;
    if (!filter || FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    IPin* found = nullptr;
    // found is tested before Next, so no further pin is fetched after a match. The matching pin
    // keeps its reference for the caller and the others are released in the loop.
    while (!found && pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        bool match = SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction;
        if (match && unconnected) {
            IPin* peer = nullptr;
            if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
                peer->Release();
                match = false;
            }
        }
        if (match)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

IBaseFilter* PinOwner(IPin* pin) {
    PIN_INFO info = {};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return nullptr;
    // QueryPinInfo has already added a reference to this filter, and it passes to the caller as it
    // is.
    return info.pFilter;
}

// The queue is emptied before the time is checked, so 0 ms still handles the messages already
// waiting.
void PumpMessages(DWORD ms) {
    const DWORD until = GetTickCount() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD now = GetTickCount();
        // The signed difference survives the tick counter's wrap: with until 0x100 and now
        // 0xFFFFFF80, the result is 0x180, so 384 ms remain. This holds for waits below 2^31 ms.
        if (static_cast<LONG>(until - now) <= 0)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, until - now, QS_ALLINPUT);
    }
}

// Returns 0 both on timeout and when the graph lacks a needed interface, leaving *param1 untouched
// in both cases. The graph is not stopped here, whatever the result.
long RunToCompletion(IGraphBuilder* graph, DWORD timeoutMs, LONG_PTR* param1) {
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    long result = 0;
    if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
        FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events)))) {
        if (control)
            control->Release();
        return 0;
    }
    HANDLE ready = nullptr;
    // The handle belongs to the graph, so it is waited on but not closed.
    events->GetEventHandle(reinterpret_cast<OAEVENT*>(&ready));
    const HRESULT run = control->Run();
    // A failed start is reported like an abort during playback, with the HRESULT in *param1 where
    // that event carries its own error code.
    if (FAILED(run)) {
        if (param1)
            *param1 = run;
        control->Release();
        events->Release();
        return EC_ERRORABORT;
    }
    const DWORD until = GetTickCount() + timeoutMs;
    while (!result) {
        long code;
        LONG_PTR p1, p2;
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            // Events of other kinds are freed and dropped. For the three codes that end the wait,
            // p1 is a plain number and not an allocated string, so it can still be read after
            // this.
            events->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
                result = code;
                if (param1)
                    *param1 = p1;
                break;
            }
        }
        const DWORD now = GetTickCount();
        // Checked after the events are drained, so an end event already queued wins over an
        // expired timeout.
        if (result || static_cast<LONG>(until - now) <= 0)
            break;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Wakes on a graph event or new input, and after at most 50 ms in order to poll again.
        // With 1200 ms left it waits up to 50, with 30 left up to 30.
        MsgWaitForMultipleObjects(1, &ready, FALSE, std::min<DWORD>(until - now, 50), QS_ALLINPUT);
    }
    control->Release();
    events->Release();
    return result;
}

// Adds no reference, because AddRef and Release of this class keep no count. The object must
// therefore outlive the grabber's use of it.
STDMETHODIMP GrabberCallback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP GrabberCallback::SampleCB(double, IMediaSample* sample) {
    // Samples arrive on a streaming thread while another thread may call Count, hence the
    // interlocked increment. Samples are counted even without a handler.
    InterlockedIncrement(&m_count);
    if (!m_handler)
        return S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    // The bytes belong to the sample, so a handler must copy what it wants to keep. When timed is
    // false, start and stop carry no meaning.
    m_handler(data, sample->GetActualDataLength(), start, stop, timed);
    return S_OK;
}

// The graph must be stopped, since pins refuse to change connections while running. hr is written
// on every path and must not be null. The caller keeps its reference to from.
IBaseFilter* SpliceGrabber(IGraphBuilder* graph, IPin* from, ISampleGrabberCB* callback,
                           HRESULT* hr) {
    IPin* to = nullptr;
    AM_MEDIA_TYPE mt = {};
    HRESULT r = from->ConnectedTo(&to);
    if (SUCCEEDED(r))
        r = from->ConnectionMediaType(&mt);
    if (FAILED(r)) {
        if (to)
            to->Release();
        *hr = r;
        return nullptr;
    }
    IBaseFilter* grabber = AddFilter(graph, CLSID_SampleGrabber, L"Sample Grabber", &r);
    ISampleGrabber* control = nullptr;
    if (grabber)
        r = grabber->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&control));
    if (control) {
        // Restricts the grabber to the type already agreed on, so it must be set before the pins
        // are connected.
        control->SetMediaType(&mt);
        control->SetBufferSamples(FALSE);
        control->SetOneShot(FALSE);
        // Method 0 selects SampleCB. Method 1 would select BufferCB, which GrabberCallback does
        // not implement.
        control->SetCallback(callback, 0);
        control->Release();
    }
    IPin* in = grabber ? FindPin(grabber, PINDIR_INPUT) : nullptr;
    IPin* out = grabber ? FindPin(grabber, PINDIR_OUTPUT) : nullptr;
    if (in && out) {
        // Disconnect acts only on the pin it is given, so both ends need a call. ConnectDirect
        // then joins the pins without inserting converters.
        graph->Disconnect(from);
        graph->Disconnect(to);
        r = graph->ConnectDirect(from, in, &mt);
        if (SUCCEEDED(r))
            r = graph->ConnectDirect(out, to, &mt);
        if (FAILED(r)) {
            // Either new link may exist by now, so all four pins are freed before the old
            // connection is tried again. The result of that attempt is not checked, and r keeps
            // the error that caused it.
            graph->Disconnect(from);
            graph->Disconnect(in);
            graph->Disconnect(out);
            graph->Disconnect(to);
            graph->ConnectDirect(from, to, &mt);
        }
    } else if (SUCCEEDED(r)) {
        // The grabber was created but one of its pins was not found. This turns the earlier
        // success into an error so that the cleanup below runs.
        r = E_FAIL;
    }
    if (in)
        in->Release();
    if (out)
        out->Release();
    to->Release();
    ClearMediaType(mt);
    if (FAILED(r) && grabber) {
        // The graph has its own reference, so releasing ours alone would leave an unconnected
        // grabber in the graph.
        graph->RemoveFilter(grabber);
        grabber->Release();
        grabber = nullptr;
    }
    *hr = r;
    return grabber;
}

bool Y4mWriter::Open(const std::string& path, int width, int height, int64_t frameDuration) {
    // Closes a file left from an earlier Open, whose handle would otherwise be lost.
    Close();
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file)
        return false;
    m_width = width;
    m_height = height;
    // The rate as a fraction of 10^7 / duration, reduced.
    long long num = 10000000, den = frameDuration > 0 ? frameDuration : 400000;
    // Euclid's algorithm on copies of both numbers; when b reaches 0, a is the common divisor. For
    // a duration of 320000 the pairs run (10000000, 320000), (320000, 80000), (80000, 0), giving
    // 125:4. A duration of 0 or less falls back to 400000, which is 25:1.
    for (long long a = num, b = den; b;) {
        const long long t = a % b;
        a = b;
        b = t;
        if (!b) {
            num /= a;
            den /= a;
        }
    }
    std::fprintf(m_file, "YUV4MPEG2 W%d H%d F%lld:%lld Ip A0:0 C420jpeg\n", width, height, num, den);
    return true;
}

bool Y4mWriter::WriteYv12(const BYTE* data, int stride) {
    if (!m_file)
        return false;
    bool ok = std::fputs("FRAME\n", m_file) >= 0;
    // Writes only the visible part of each row, because the output has no padding. A failed write
    // clears ok but the loop goes on.
    for (int y = 0; y < m_height; ++y)
        ok &= std::fwrite(data + y * stride, 1, m_width, m_file) == size_t(m_width);
    // With stride 768 and height 576, V starts at 442368 and U another 384 * 288 = 110592 bytes
    // later, at 552960. The halves round down, so width, height and stride are expected to be
    // even.
    const BYTE* v = data + stride * m_height;
    const BYTE* u = v + (stride / 2) * (m_height / 2);
    // The output format wants U before V, the reverse of their order in memory.
    for (const BYTE* plane : {u, v})
        for (int y = 0; y < m_height / 2; ++y)
            ok &= std::fwrite(plane + y * (stride / 2), 1, m_width / 2, m_file) ==
                  size_t(m_width / 2);
    ++m_frames;
    return ok;
}

void Y4mWriter::Close() {
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

std::string HostTool(const char* tool) { return std::string("C:\\lmhost\\") + tool + ".exe"; }

int RunProcess(const std::string& commandLine, DWORD timeoutMs, const std::string& outputPath) {
    HANDLE out = nullptr;
    if (!outputPath.empty()) {
        // TRUE makes the handle inheritable, without which the child could not write to it.
        SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
        out = CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE)
            return -1;
    }
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    if (out) {
        // This flag applies to all three handles, so standard input has to be filled in too.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = out;
    }
    PROCESS_INFORMATION pi = {};
    // CreateProcessA takes a writable, null-terminated buffer, so the command line is copied. With
    // no application name given, the program is the first token of that line, and a path with
    // spaces must be quoted.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    int code = -1;
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, out != nullptr, 0, nullptr, nullptr, &si,
                       &pi)) {
        if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
            DWORD exit = 0;
            GetExitCodeProcess(pi.hProcess, &exit);
            code = static_cast<int>(exit);
        } else {
            // Ends only the process started here, not any it started itself. code stays -1.
            TerminateProcess(pi.hProcess, 1);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (out)
        CloseHandle(out);
    return code;
}

namespace {

// A path as one command-line argument.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The absolute Windows form of a path, so that the host tool sees it as a
// Linux path whatever its current directory.
std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 2];
    // Returns 0 on failure and the needed size when the buffer is too small. Both cases fall back
    // to the path as given.
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return n && n < sizeof full ? std::string(full) : path;
}

} // namespace

bool SaveScreenPng(const RECT& rect, const std::string& path) {
    char geometry[96];
    // Width x height + left + top: a rectangle from (100, 50) to (740, 530) gives
    // "640x480+100+50".
    std::snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", static_cast<long>(rect.right - rect.left),
                  static_cast<long>(rect.bottom - rect.top), static_cast<long>(rect.left),
                  static_cast<long>(rect.top));
    const std::string cmd = Quoted(HostTool("import")) + " -window root -crop " + geometry +
                            " +repage " + Quoted(FullPath(path));
    return RunProcess(cmd, 60000) == 0;
}

bool ReadImageRgb(const std::string& path, int* width, int* height, std::vector<BYTE>& rgb) {
    const std::string raw = FullPath(path + ".rgb");
    const std::string cmd = Quoted(HostTool("ffmpeg")) + " -nostdin -hide_banner -loglevel error -y -i " +
                            Quoted(FullPath(path)) + " -f rawvideo -pix_fmt rgb24 " + Quoted(raw);
    if (RunProcess(cmd, 60000) != 0)
        return false;
    // The size from the PNG header (IHDR right after the signature).
    FILE* f = std::fopen(path.c_str(), "rb");
    BYTE head[24] = {};
    // The signature takes 8 bytes and the chunk length 4, so "IHDR" sits at 12, the width at 16
    // and the height at 20, both big-endian: 00 00 02 80 is 640. The input therefore has to be a
    // PNG.
    const bool ok = f && std::fread(head, 1, sizeof head, f) == sizeof head &&
                    std::memcmp(head + 12, "IHDR", 4) == 0;
    if (f)
        std::fclose(f);
    if (!ok)
        return false;
    *width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    *height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    f = std::fopen(raw.c_str(), "rb");
    if (!f)
        return false;
    // Three bytes per pixel without row padding, so 640x480 needs 921600 bytes. A shorter raw file
    // makes the function return false.
    rgb.assign(size_t(*width) * *height * 3, 0);
    const bool read = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
    std::fclose(f);
    DeleteFileA(raw.c_str());
    return read;
}

namespace {

// Returns TRUE on every path so that EnumWindows visits all windows. param points to the best
// window so far, which must start as null.
BOOL CALLBACK LargestOwnWindow(HWND window, LPARAM param) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window))
        return TRUE;
    RECT client;
    GetClientRect(window, &client);
    HWND* best = reinterpret_cast<HWND*>(param);
    RECT old = {};
    if (*best)
        GetClientRect(*best, &old);
    // A client rectangle starts at 0,0, so right * bottom is its area. On a tie the window found
    // first stays.
    if (!*best || client.right * client.bottom > old.right * old.bottom)
        *best = window;
    return TRUE;
}

} // namespace

bool VideoClientRect(IGraphBuilder* graph, RECT* rect) {
    IVideoWindow* window = nullptr;
    if (FAILED(graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window))))
        return false;
    long visible = 0;
    const bool shown = SUCCEEDED(window->get_Visible(&visible)) && visible;
    window->Release();
    if (!shown)
        return false;
    // The renderer's window is the visible top-level window of this process.
    HWND best = nullptr;
    // IVideoWindow only answers whether video is shown. The window itself is picked by size, so
    // the process should show no larger one.
    EnumWindows(LargestOwnWindow, reinterpret_cast<LPARAM>(&best));
    if (!best)
        return false;
    GetClientRect(best, rect);
    POINT origin = {0, 0};
    ClientToScreen(best, &origin);
    // Moves the rectangle from client to screen coordinates: a 640x480 client area at (100, 50)
    // becomes (100, 50)-(740, 530), the form SaveScreenPng expects.
    OffsetRect(rect, origin.x, origin.y);
    return true;
}
